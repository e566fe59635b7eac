// The file model's conversations with the user as dialogs of the session's dialog
// manager: the overwrite question, the removal confirmation, the rename field and the
// loading box of a recursive listing. Made by the window's file model maker, one per
// file model; UI thread only.
#pragma once

#include "app/models/session/file_model.h"

#include <memory>

// Dialogs of the bundle's own dialog manager; a bundle without one answers none.
std::unique_ptr<FileDialogs> makeOverlayFileDialogs(FfiRef bundle);
