/*
 * Builds the script that gives a page its `window.__ORV__` object, with the run's key written into
 * the text. In the page, `invoke` posts command, arguments and key as one JSON string and settles
 * its promise from the reply: `value` when `ok` is set, otherwise a throw of `error`. `listen`
 * files a callback under its event and resolves to a function that removes it, while `__emit`
 * calls a snapshot of those callbacks, so one that unsubscribes or throws does not disturb the
 * rest.
 */
#include "shell/detail.hpp"

namespace orv::shell::detail {

namespace {
// Injected at document start into the app's own top-level pages only; the key never reaches other origins.
constexpr const char* kBridge = R"JS((function () {
  'use strict';
  if (window.__ORV__) return;
  var KEY = '@KEY@';
  var handler = window.webkit.messageHandlers.orv;
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    var msg = JSON.stringify({cmd: cmd, args: args === undefined ? {} : args, key: KEY});
    return handler.postMessage(msg).then(function (r) {
      var v = JSON.parse(r);
      if (v.ok) return v.value;
      throw v.error;
    });
  }
  function listen(event, fn) {
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, fn);
    return Promise.resolve(function () {
      var m = listeners.get(event);
      if (m) m.delete(id);
    });
  }
  function emit(event, payloadJson) {
    var m = listeners.get(event);
    if (!m) return;
    var payload = JSON.parse(payloadJson);
    Array.from(m.values()).forEach(function (fn) {
      try { fn({event: event, payload: payload}); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__ORV__', {
    value: Object.freeze({invoke: invoke, listen: listen, __emit: emit}),
    writable: false, configurable: false, enumerable: false
  });
  // Frameless window: a press on the surface of an element marked data-orv-drag-region moves it.
  // A press on a button or anything else inside the bar stays a click; a double click does nothing.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    var el = e.target;
    if (el && el.hasAttribute && el.hasAttribute('data-orv-drag-region')) invoke('plugin:window|start_dragging', {});
  });
})();)JS";
}  // namespace

std::string bridge_script(const std::string& key) {
    // Works on a copy, so the template keeps its marker for the next call. The 5 below is the
    // length of "@KEY@"; changing the marker means changing both.
    std::string s = kBridge;
    // The key is hex, so it needs no escaping inside the quotes.
    s.replace(s.find("@KEY@"), 5, key);
    return s;
}

}  // namespace orv::shell::detail
