// Written by hand for the operations the bridge and the event hub need, in the form the
// operation table's generator gives every operation: one pure method in `HarbinetImpl`
// and one line of encoders and a runner in `HarbinetImplImpl`. The generator replaces
// this file and bridge_generated.cpp.
#pragma once

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

#include "app/generated_bridge/bridge_stream.h"
#include "app/generated_bridge/bridge_types.h"

namespace bridge {

class HarbinetImplPlatform;

// The window's facade over the core library: one method per core operation.
class HarbinetImpl {
public:
    virtual ~HarbinetImpl() = default;

    virtual QCoro::Task<Result<void>> cmInit() = 0;
    virtual QCoro::Task<Result<void>> mainDeviceId(QString id) = 0;
    virtual QCoro::Task<Result<void>> mainDeviceName(QString name) = 0;
    virtual QCoro::Task<Result<void>> mainInit(QString appDir, QString customClientConfig) = 0;
    virtual QCoro::Task<Result<void>> mainSetHomeDir(QString home) = 0;
    virtual QCoro::Task<Result<void>> mainStartIpcUrlServer() = 0;
    virtual Result<uint64_t> sessionGetRgbaSize(SessionId sessionId, uint64_t display) = 0;
    virtual Result<void> sessionNextRgba(SessionId sessionId, uint64_t display) = 0;
    virtual Result<void> sessionRegisterGpuTexture(SessionId sessionId, uint64_t display, uint64_t ptr) = 0;
    virtual Result<void> sessionRegisterPixelbufferTexture(SessionId sessionId, uint64_t display, uint64_t ptr) = 0;
    virtual BridgeStream<EventToUI> sessionStart(SessionId sessionId, QString id) = 0;
    virtual BridgeStream<QString> startGlobalEventStream(QString appType) = 0;
    virtual Result<QString> translate(QString name, QString locale) = 0;
};

class HarbinetImplImpl final : public HarbinetImpl {
public:
    explicit HarbinetImplImpl(std::unique_ptr<HarbinetImplPlatform> platform);
    ~HarbinetImplImpl() override;

    QCoro::Task<Result<void>> cmInit() override;
    QCoro::Task<Result<void>> mainDeviceId(QString id) override;
    QCoro::Task<Result<void>> mainDeviceName(QString name) override;
    QCoro::Task<Result<void>> mainInit(QString appDir, QString customClientConfig) override;
    QCoro::Task<Result<void>> mainSetHomeDir(QString home) override;
    QCoro::Task<Result<void>> mainStartIpcUrlServer() override;
    Result<uint64_t> sessionGetRgbaSize(SessionId sessionId, uint64_t display) override;
    Result<void> sessionNextRgba(SessionId sessionId, uint64_t display) override;
    Result<void> sessionRegisterGpuTexture(SessionId sessionId, uint64_t display, uint64_t ptr) override;
    Result<void> sessionRegisterPixelbufferTexture(SessionId sessionId, uint64_t display, uint64_t ptr) override;
    BridgeStream<EventToUI> sessionStart(SessionId sessionId, QString id) override;
    BridgeStream<QString> startGlobalEventStream(QString appType) override;
    Result<QString> translate(QString name, QString locale) override;

private:
    std::unique_ptr<HarbinetImplPlatform> m_platform;
};

}  // namespace bridge
