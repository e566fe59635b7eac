// The password the support agent's App sends on every connection it starts to a customer's
// device, and the customer's small edition (here: the simulated peer) accepts over the
// relay. Its value is a setting of the build, so no source or log holds it.
#pragma once

const char *autoConnectPass();
