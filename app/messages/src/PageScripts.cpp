// The fixed page scripts and their placeholder substitution.
#include "zenk/orvel/messages/PageScripts.hpp"

#include "zenk/orvel/json/Base64.hpp"

#include <atomic>
#include <stdexcept>

namespace zenk::orvel {
namespace {

// JavaScript texts for the page are kept as constants, and the make functions fill their
// placeholders with values from the native side. The host shim supplies the message channels, the
// art script publishes a frozen catalogue, and the bootstrap sets up the bridge and workspace
// objects that post through those channels. The channels are looked up at the time of each post,
// so the shim must have run before the page sends anything through it. nextHandleBase is shared by
// the process, so that bridges get separate handle ranges.
std::atomic<std::uint64_t> nextHandleBase{0};

// Five named channels share one host handler; each message is wrapped with its channel name so the
// receiver can route it. Messages are turned into strings, so an object must be serialised
// beforehand or it arrives as "[object Object]". With no host handler the script defines nothing.
// The properties cannot be redefined, so a second run in the same window would throw.
const char *const hostShim = R"JS((function () {
  "use strict";
  var host = window.zenkHost;
  if (!host && window.webkit && window.webkit.messageHandlers) host = window.webkit.messageHandlers.zenkHost;
  if (!host || typeof host.postMessage !== "function") return;
  ["zenkNative", "zenkDiagnostics", "zenkWindow", "zenkWorkspaceNative", "zenkGraphRouting"].forEach(function (name) {
    var channel = Object.freeze({
      postMessage: function (message) {
        host.postMessage(JSON.stringify({ channel: name, message: String(message) }));
      }
    });
    Object.defineProperty(window, name, { value: channel, enumerable: true, configurable: false, writable: false });
  });
})();
)JS";

// The catalogue travels as Base64, so its quotes and line breaks need no escaping inside the
// script. atob yields one character per byte, and TextDecoder then restores the UTF-8 text before
// parsing. Freezing goes through nested objects because Object.freeze covers just one level.
const char *const nativeArt = R"JS((function () {
  "use strict";
  var bytes = Uint8Array.from(atob("__ZENK_NATIVE_ART__"), function (c) { return c.charCodeAt(0); });
  var catalogue = JSON.parse(new TextDecoder().decode(bytes));
  var freeze = function (value) {
    if (value && typeof value === "object") {
      Object.keys(value).forEach(function (key) { freeze(value[key]); });
      Object.freeze(value);
    }
    return value;
  };
  Object.defineProperty(window, "zenkArt", { value: freeze(catalogue), enumerable: true, configurable: false, writable: false });
})();
)JS";

// Notifications that arrive before a handler are queued as raw text, at most 128 with the oldest
// dropped first, and replayed in order once onNotification is called. Command results and results
// without a handler are discarded, so those handlers must be set before sending. Each workspace
// keeps just the latest unhandled state, while unhandled actions are lost. Received messages are
// decoded in a microtask, after the native call's own script has finished. The value codec is
// looked up on each use, so it may be installed after this script.
const char *const bootstrap = R"JS((function () {
  "use strict";
  var fixed = function (name, value) {
    Object.defineProperty(window, name, { value: value, enumerable: true, configurable: false, writable: false });
  };
  var report = function (message, details) {
    try {
      var channel = window.zenkDiagnostics;
      if (!channel || typeof channel.postMessage !== "function") return;
      channel.postMessage(JSON.stringify({ kind: "frontendError", payload: Object.assign({ message: String(message) }, details || {}) }));
    } catch (ignored) {}
  };
  window.addEventListener("error", function (event) {
    var benign = event.error == null && !event.lineno && !event.colno &&
      (event.message === "ResizeObserver loop completed with undelivered notifications." ||
       event.message === "ResizeObserver loop limit exceeded");
    if (benign) { event.preventDefault(); return; }
    report(event.message, { source: event.filename, line: event.lineno, column: event.colno,
                            stack: event.error && event.error.stack });
  });
  window.addEventListener("unhandledrejection", function (event) {
    var reason = event.reason;
    report(reason && reason.message !== undefined ? reason.message : reason, { stack: reason && reason.stack });
  });
  if (window.zenkBridge) return;

  var maxQueuedNotifications = 128;
  var decode = function (message) {
    if (typeof message !== "string") return message;
    var codec = window.__zenkValueJson;
    return codec && typeof codec.parse === "function" ? codec.parse(message) : JSON.parse(message);
  };
  var encode = function (message) {
    var codec = window.__zenkValueJson;
    return codec && typeof codec.stringify === "function" ? codec.stringify(message) : JSON.stringify(message);
  };
  var post = function (kind, payload) {
    var channel = window.zenkNative;
    if (!channel || typeof channel.postMessage !== "function") throw new Error("The native Zenk\\Orvel bridge is unavailable");
    channel.postMessage(JSON.stringify({ kind: kind, payload: payload }));
  };
  var handlers = { commandResult: null, result: null, notification: null };
  var queued = [];
  fixed("zenkBridge", Object.freeze({
    handleBase: __ZENK_HANDLE_BASE__,
    sendCommand: function (command) { post("command", command); },
    sendOperations: function (operations) { post("operations", operations); },
    onCommandResult: function (handler) { handlers.commandResult = handler; },
    onResult: function (handler) { handlers.result = handler; },
    onNotification: function (handler) {
      handlers.notification = handler;
      var pending = queued;
      queued = [];
      pending.forEach(function (raw) { handler(decode(raw).payload); });
    }
  }));
  fixed("zenkPlatform", "__ZENK_PLATFORM__");
  [["zenkWorkspace", "__zenkWorkspaceReceive", "monitoring"],
   ["zenkEventWorkspace", "__zenkEventWorkspaceReceive", "eventHistory"],
   ["zenkShortcutsWorkspace", "__zenkShortcutsWorkspaceReceive", "nodeShortcuts"],
   ["zenkSimulationWorkspace", "__zenkSimulationWorkspaceReceive", "simulation"]].forEach(function (row) {
    var workspace = row[2], stateHandler = null, actionHandler = null, pendingState = null;
    var send = function (kind, payload) {
      var channel = window.zenkWorkspaceNative;
      if (!channel || typeof channel.postMessage !== "function") throw new Error("The native Zenk\\Orvel workspace bridge is unavailable");
      channel.postMessage(encode({ kind: kind, payload: payload, workspace: workspace }));
    };
    var install = function (set, get, handler) {
      set(handler);
      return function () { if (get() === handler) set(null); };
    };
    fixed(row[0], Object.freeze({
      publishState: function (state) { send("state", state); },
      requestState: function () { send("requestState", {}); },
      sendAction: function (action) { send("action", action); },
      onState: function (handler) {
        var remove = install(function (h) { stateHandler = h; }, function () { return stateHandler; }, handler);
        if (pendingState !== null) { var raw = pendingState; pendingState = null; handler(decode(raw).payload); }
        return remove;
      },
      onAction: function (handler) {
        return install(function (h) { actionHandler = h; }, function () { return actionHandler; }, handler);
      }
    }));
    window[row[1]] = function (raw) {
      queueMicrotask(function () {
        var message = decode(raw);
        if (!message) return;
        if (message.kind === "state") {
          if (stateHandler) stateHandler(message.payload); else pendingState = raw;
        } else if (message.kind === "action") {
          if (actionHandler) actionHandler(message.payload);
        }
      });
    };
  });
  fixed("zenkView", "__ZENK_VIEW__");
  window.__zenkNativeReceive = function (raw) {
    queueMicrotask(function () {
      var message = decode(raw);
      if (!message) return;
      if (message.kind === "commandResult") { if (handlers.commandResult) handlers.commandResult(message.payload); }
      else if (message.kind === "result") { if (handlers.result) handlers.result(message.payload); }
      else if (message.kind === "notification") {
        if (handlers.notification) handlers.notification(message.payload);
        else {
          if (queued.length >= maxQueuedNotifications) queued.shift();
          queued.push(raw);
        }
      }
    });
  };
})();
)JS";

} // namespace

std::uint64_t allocateBridgeHandleBase() {
    // The atomic add gives each caller its own range even when threads allocate at once: the first
    // call gets 0 and the second gets bridgeHandleSpan. The counter moves on even when the check
    // below throws.
    const std::uint64_t base = nextHandleBase.fetch_add(bridgeHandleSpan);
    if (base > maxBridgeHandleBase) throw std::overflow_error("Zenk\\Orvel bridge handle space exhausted");
    return base;
}

std::string replaceAll(std::string text, std::string_view find, std::string_view replacement) {
    // An empty search text matches at every position, so the loop below would not end.
    if (find.empty()) return text;
    // The search resumes after the inserted text, so a replacement that contains the search text
    // is not expanded again. Replacing "a" by "aa" in "aa" matches at 0, then at 2, and ends with
    // "aaaa".
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
    return text;
}

std::string makeBootstrapScript(std::uint64_t handleBase, const char *view, const char *platform) {
    // The base goes in as a bare JavaScript number, which is exact for integers only up to 2^53.
    std::string text = replaceAll(bootstrap, "__ZENK_HANDLE_BASE__", std::to_string(handleBase));
    // Platform and view land between double quotes without escaping, so they must be plain names
    // with no quotes, backslashes or line breaks. A null platform becomes an empty string and a
    // null view becomes "main". Passes run one after another, so a later pass also scans text
    // inserted by an earlier one.
    text = replaceAll(std::move(text), "__ZENK_PLATFORM__", platform ? platform : "");
    return replaceAll(std::move(text), "__ZENK_VIEW__", view ? view : "main");
}

std::string makeNativeArtScript(const std::string &catalogueJson) {
    // The catalogue must be valid JSON in UTF-8; it is not checked here, and an error would
    // surface when the page runs JSON.parse.
    return replaceAll(nativeArt, "__ZENK_NATIVE_ART__", base64Encode(catalogueJson));
}

const std::string &hostShimScript() {
    // The string is built once, on first use, and lives until the program ends, so the returned
    // reference can be kept.
    static const std::string text = hostShim;
    return text;
}

} // namespace zenk::orvel
