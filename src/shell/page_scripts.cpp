#include "shell/page_scripts.h"

#include "shell/json.h"

namespace shell {

std::string bridge_world_script(const std::string& token) {
  std::string script = R"JS((() => {
  // The bridge's own script world: the only place that holds the native channel and the token.
  // The page hands each call over as a document event whose detail is the call's id and its JSON
  // text; only that text, a string, goes on to the native side, which parses it with its depth
  // bounded. Nothing the page makes (a value nested too deep for the engine to copy, a frame's
  // script) reaches the channel itself.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lectern;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = "@TOKEN@";
  const answer = (id, text) =>
    document.dispatchEvent(new CustomEvent('@REPLY@', { detail: typeof text === 'string' ? id + ' ' + text : id }));
  document.addEventListener('@CALL@', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    if (space <= 0 || space > 40) return;
    const id = detail.slice(0, space);
    let sent;
    try {
      sent = post({ token, call: detail.slice(space + 1) });
    } catch (error) {
      answer(id, undefined);
      return;
    }
    sent.then(() => answer(id, undefined), (error) => answer(id, error instanceof Error ? error.message : undefined));
  });
})();)JS";
  script.replace(script.find("@TOKEN@"), 7, token);
  script.replace(script.find("@REPLY@"), 7, kBridgeReplyEvent);
  script.replace(script.find("@CALL@"), 6, kBridgeCallEvent);
  return script;
}

std::string bridge_page_script() {
  std::string script = R"JS((() => {
  if (window.__LECTERN_IPC__) return;
  const listeners = new Map();
  let nextListener = 1;
  // Calls on their way: each is handed to the bridge's own script world (which holds the native
  // channel) as an event, and its reply comes back the same way under the call's id.
  const calls = new Map();
  let nextCall = 1;
  // Large replies: the reply names a random key, and the bytes come apart through the receiver
  // registered below, which only this closure holds. A delivery can come before its reply; it
  // waits a short while for it and is then dropped. A reply whose bytes never come ends its call
  // with an error after the same while.
  const waitingLarge = new Map();
  const earlyLarge = new Map();
  const EARLY_MS = 30000;
  const LATE_MS = 120000;

  function toBase64(view) {
    const bytes = view instanceof ArrayBuffer ? new Uint8Array(view) : new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    if (bytes.toBase64) return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function fromBase64(text) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  async function parseLarge(bytes) {
    // Decoded in slices with a pause between them, so that a book-sized reply never holds the
    // page for long; JSON strings without escapes (base64 book contents) skip the JSON parser.
    const decoder = new TextDecoder();
    const parts = [];
    const slice = 8 << 20;
    for (let at = 0; at < bytes.length; at += slice) {
      parts.push(decoder.decode(bytes.subarray(at, Math.min(at + slice, bytes.length)), { stream: true }));
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    parts.push(decoder.decode());
    const text = parts.join('');
    if (text.length >= 2 && text.charCodeAt(0) === 34 && text.indexOf('\\') < 0) return text.slice(1, -1);
    return JSON.parse(text);
  }
  // Replies arrive as the message text of a rejection (see the native side); anything else is
  // the engine's own failure.
  function settle(reply) {
    if (typeof reply !== 'string') throw 'malformed reply from the native side';
    const kind = reply.charAt(0);
    if (kind === '1') return JSON.parse(reply.slice(1));
    if (kind === '0') throw JSON.parse(reply.slice(1));
    // A large reply's JSON text ("L"), or bytes as they are ("B"), arrives apart in a memory file.
    if ((kind === 'L' || kind === 'B') && /^[LB][0-9a-f]{32}$/.test(reply)) {
      const key = reply.slice(1);
      return new Promise((resolve, reject) => {
        const call = { resolve, reject, raw: kind === 'B', timer: 0 };
        const early = earlyLarge.get(key);
        if (!early) {
          call.timer = setTimeout(() => {
            waitingLarge.delete(key);
            reject('the reply did not arrive');
          }, LATE_MS);
          waitingLarge.set(key, call);
          return;
        }
        earlyLarge.delete(key);
        clearTimeout(early.timer);
        finishLarge(call, early.bytes);
      });
    }
    if (kind === 'b') return fromBase64(reply.slice(1));
    throw 'malformed reply from the native side';
  }
  function finishLarge(call, bytes) {
    if (bytes) call.resolve(call.raw ? bytes : parseLarge(bytes));
    else call.reject('the reply could not be read');
  }
  function receiveLarge(key, bytes) {
    if (typeof key !== 'string') return;
    const delivered = bytes instanceof Uint8Array ? bytes : null;
    const call = waitingLarge.get(key);
    if (call) {
      waitingLarge.delete(key);
      clearTimeout(call.timer);
      finishLarge(call, delivered);
      return;
    }
    if (earlyLarge.has(key)) return;
    const timer = setTimeout(() => earlyLarge.delete(key), EARLY_MS);
    earlyLarge.set(key, { bytes: delivered, timer });
  }
  // The web-process extension offers its registration under this name to the document's first
  // script, which is this one; nothing after it finds the name.
  const register = window.__LECTERN_RECEIVER__;
  try { delete window.__LECTERN_RECEIVER__; } catch (error) { /* not ours to delete */ }
  if (typeof register === 'function') register(receiveLarge);
  // A reply from the bridge's world: the call's id, then (after a space) the reply's text; an id
  // alone is the engine's own failure. Each call settles once; an unknown id is dropped.
  document.addEventListener('@REPLY@', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = space < 0 ? detail : detail.slice(0, space);
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    try {
      call.resolve(settle(space < 0 ? undefined : detail.slice(space + 1)));
    } catch (error) {
      call.reject(error);
    }
  });
  // Why the arguments cannot reach the native side, or null. A function, a symbol or a BigInt has
  // no JSON form, and values nested too deep are refused there. Walked with a stack of its own,
  // never by recursion; an object met again is walked again only when it was reached deeper, so
  // shared parts and cycles end too.
  const maxDepth = @DEPTH@;
  const plain = new Set([Object.prototype, Array.prototype, Date.prototype, null]);
  const { values, getPrototypeOf } = Object;
  const clone = typeof structuredClone === 'function' ? structuredClone : null;
  function unsendable(value) {
    const deepest = new Map();
    const stack = [[value, 1]];
    while (stack.length) {
      const [node, depth] = stack.pop();
      const kind = typeof node;
      if (kind === 'function' || kind === 'symbol' || kind === 'bigint') return 'the arguments hold a ' + kind + ', which cannot be sent';
      if (node === null || kind !== 'object' || node instanceof ArrayBuffer || ArrayBuffer.isView(node)) continue;
      if (depth > maxDepth) return 'the arguments are nested more than ' + maxDepth + ' levels deep';
      if ((deepest.get(node) || 0) >= depth) continue;
      deepest.set(node, depth);
      if (clone && !plain.has(getPrototypeOf(node))) {
        try { clone(node); } catch (error) { return 'the arguments hold a value that cannot be sent (' + String(error) + ')'; }
      }
      for (const child of values(node)) stack.push([child, depth + 1]);
    }
    return null;
  }
  const ipc = {
    invoke(command, args) {
      try {
        const message = { cmd: String(command) };
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = toBase64(args);
        else message.args = args === undefined ? {} : args;
        const refusal = unsendable(message.args);
        if (refusal) return Promise.reject('invalid args for command `' + message.cmd + '`: ' + refusal);
        const text = JSON.stringify(message);
        const id = String(nextCall++);
        return new Promise((resolve, reject) => {
          calls.set(id, { resolve, reject });
          document.dispatchEvent(new CustomEvent('@CALL@', { detail: id + ' ' + text }));
        });
      } catch (error) {
        return Promise.reject('invalid args for command `' + String(command) + '`: ' + String(error));
      }
    },
    addListener(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event, handler });
      return id;
    },
    removeListener(id) { listeners.delete(id); },
    emit(event, payload) {
      for (const [id, entry] of Array.from(listeners)) {
        if (entry.event !== event) continue;
        try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, '__LECTERN_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
})();)JS";
  script.replace(script.find("@REPLY@"), 7, kBridgeReplyEvent);
  script.replace(script.find("@CALL@"), 6, kBridgeCallEvent);
  script.replace(script.find("@DEPTH@"), 7, std::to_string(kMaxArgumentDepth));
  return script;
}

std::string drag_region_page_script() {
  return R"JS((() => {
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !window.__LECTERN_IPC__) return;
    // Only the element under the pointer counts: a child without the mark (a title, a button)
    // neither moves nor maximizes the window.
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !target.hasAttribute('data-drag-region')) return;
    event.preventDefault();
    // A single press lets the window follow the pointer once it moves with the button held;
    // the second press of a double press toggles maximize instead. The engine can count a
    // double press soon after another on as its third and fourth presses: every second press
    // of a run toggles.
    const command = event.detail >= 2 && event.detail % 2 === 0 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__LECTERN_IPC__.invoke('plugin:window|' + command, { label: 'main' }).catch(() => {});
  }, true);
})();)JS";
}

std::string tooltip_page_script() {
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.lecternTooltip;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  // The title the engine last saw under the pointer, and where the pointer was.
  let x = null;
  let y = null;
  let seen = '';
  let queued = false;
  const titleOf = (node) => {
    const element = node instanceof Element ? node : node && node.parentElement;
    const holder = element && element.closest('[title]');
    return holder ? holder.getAttribute('title') : '';
  };
  document.addEventListener('mousemove', (event) => {
    x = event.clientX;
    y = event.clientY;
    seen = titleOf(event.target);
  }, { capture: true, passive: true });
  window.addEventListener('mouseout', (event) => {
    if (!event.relatedTarget) x = y = null;
  }, { capture: true, passive: true });
  // Once a frame at most, after the page changed: is the title under the pointer another one now?
  const check = () => {
    queued = false;
    if (x === null) return;
    const now = titleOf(document.elementFromPoint(x, y));
    if (now === seen) return;
    seen = now;
    post(0);
  };
  new MutationObserver(() => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(check);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
})();)JS";
}

}  // namespace shell
