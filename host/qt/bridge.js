// window.__VESKLAR__: the page's way to the host. Calls made before the channel is up are queued.
(function () {
  'use strict';
  if (window.__VESKLAR__) return;
  var host = null;
  var queued = [];
  var calls = new Map();
  var listeners = new Map();
  var nextId = 1;

  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function send(call) {
    var args = call.args;
    var body = null;
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      body = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      args = {};
    } else if (args === undefined || args === null) {
      args = {};
    }
    var headers = {};
    var given = (call.options && call.options.headers) || {};
    Object.keys(given).forEach(function (k) { headers[k.toLowerCase()] = String(given[k]); });
    host.invoke(call.id, String(call.name), args, body, headers);
  }

  function invoke(name, args, options) {
    return new Promise(function (resolve, reject) {
      var call = { id: nextId++, name: name, args: args, options: options };
      calls.set(call.id, { resolve: resolve, reject: reject });
      if (host) send(call); else queued.push(call);
    });
  }

  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    var entry = function (e) { handler(e); };
    set.add(entry);
    return Promise.resolve(function () { set.delete(entry); });
  }

  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var bridge = channel.objects.vesklar;
      bridge.replied.connect(function (id, ok, valueJson) {
        var call = calls.get(id);
        if (!call) return;
        calls.delete(id);
        var value = JSON.parse(valueJson)[0];
        if (ok) call.resolve(value === undefined ? null : value);
        else call.reject(typeof value === 'string' ? value : String(value));
      });
      bridge.emitted.connect(function (event, payloadJson) {
        var set = listeners.get(event);
        if (!set) return;
        var payload = JSON.parse(payloadJson)[0];
        set.forEach(function (handler) {
          try { handler({ event: event, payload: payload === undefined ? null : payload }); }
          catch (error) { console.error(error); }
        });
      });
      host = bridge;
      queued.splice(0).forEach(send);
    });
  }

  Object.defineProperty(window, '__VESKLAR__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
    }),
    writable: false,
    configurable: false,
  });
  connect();
})();
