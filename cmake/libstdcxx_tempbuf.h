// Read first in every source of the tree (cmake/harbinet.cmake) and in each precompiled
// header. libstdc++ 12's stable sorts and merges take their scratch space through its own
// std::get_temporary_buffer, deprecated since C++17, and Clang reports that use at our
// calls' instantiations. The report points into this header's call, so reading it once
// here with the warning off silences exactly that use; everywhere else the warning stays.
#pragma once

// Nothing of the library is read yet, so its own macros cannot tell it is there.
#if defined(__clang__) && __has_include(<bits/stl_tempbuf.h>)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
#endif
