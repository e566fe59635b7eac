// Start-up of a session window (remote desktop, file transfer, view camera, port
// forward, terminal): binds the core for its app type, builds the screen of its kind
// with the window argument record, places the window and shows it.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <nlohmann/json.hpp>

class WindowContext;

QCoro::Task<> runMultiWindow(WindowContext &w, nlohmann::ordered_json record, QString appType);
