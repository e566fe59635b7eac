// What the core stand-in's answer families share: the table they register into, the
// reply shorthands and the readers and writers of the state file's option scopes.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/core/operation_call.h"
#include "platform/core/stand_in.h"

namespace core::answers {

using json = nlohmann::json;
using control::Reply;
using Defaults = std::unordered_map<std::string_view, std::string_view>;

// The application name as users see it (window titles).
inline constexpr std::string_view kAppName = "Velto";
// The code-level name, kept where it names folders of this machine and the second
// factor's issuer.
inline constexpr std::string_view kCodeName = "Harbinet";

// The language is fixed to Korean whatever is stored.
inline constexpr std::string_view kLangKey = "lang";
inline constexpr std::string_view kLang = "ko";

// Defaults that hold while nothing is stored under the key.
extern const Defaults kServiceDefaults;
extern const Defaults kLocalDefaults;

Reply value(json v);
Reply nothing();
Reply failure(std::string message);
Reply optionalText(const std::optional<std::string> &v);

// Handlers answering the same whatever the call.
Handler fixedText(std::string v);
Handler fixedFlag(bool v);

// The state, with the copy of the service's configuration brought in step first.
json readState(StandIn &core);
Reply writeState(StandIn &core, const std::function<void(json &)> &change, Reply done = nothing());
// Changes values the service keeps (see ServiceSync::change); `done` answers a change made.
Reply changeService(StandIn &core, const PatchBuilder &build, Reply done = nothing(), const AfterChange &after = {},
                    bool keptLocally = true);
// A change of service options, as merge patches: an empty value removes the key (but "key"
// keeps its empty value), and so does a key's default.
json optionPatches(const std::map<std::string, std::string> &options);

// The text at a path of objects; the empty text where the path or the text is missing.
std::string textAt(const json &state, std::initializer_list<std::string_view> path);
// The object at a path, made (or replaced, where something else stands there) on the way.
json &objectAt(json &state, std::initializer_list<std::string_view> path);

// Stores a value in a scope: the empty text or the scope's default removes it.
void storeOption(json &scope, const std::string &key, const std::string &v, const Defaults &defaults = {});

std::string serviceOption(const json &state, const std::string &key);
std::string localOption(const json &state, const std::string &key);
Reply setServiceOption(StandIn &core, const std::string &key, const std::string &v);
// A member of the copy of the service's records ("config" or "config2").
json serviceRecord(const json &state, std::string_view record, std::string_view member);
// The service's proxy: [address, user name, password], or nothing when none is set.
std::optional<json> socksOf(const json &state);

// The per-peer scope a session's options live in; a session that was never added keeps
// its own scope so that it cannot change a real peer's settings.
std::string sessionScope(StandIn &core, const CallArgs &a);
std::optional<std::string> sessionOption(StandIn &core, const CallArgs &a, const std::string &key);
Reply setSessionOption(StandIn &core, const CallArgs &a, const std::string &key, const std::string &v);

// A stable nine-digit ID from a seed: the same device gets the same ID in every window.
std::string derivedId(const std::string &seed);
// The service's ID; until the service has given one, an ID derived from the device.
std::string myId(const StandIn &core, const json &state);
std::string homeDir();

// Each family's answers, registered by the table in answers.cpp (makeTable).
void addMainOptions(Table &t);
void addMainStartup(Table &t);
// Registered by addMainStartup: the ID change and its polled status.
void addMainChangeId(Table &t);
void addMainSecurity(Table &t);
void addMainPeers(Table &t);
void addMainMedia(Table &t);
void addSessions(Table &t);
void addConnectionManager(Table &t);
void addMainAccount(Table &t);
void addPluginUi(Table &t);

// The scenario's first record of the plug-in ("plugins"); none when it lists no such plug-in.
std::optional<json> pluginRecord(const std::string &id);
void addPlugins(Table &t);
void addMainAbout(Table &t);

}  // namespace core::answers
