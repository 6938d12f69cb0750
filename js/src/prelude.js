// Runtime prelude evaluated in the worker's QJSEngine before any bundle. It supplies the
// globals the engine lacks and works around its defects; under Node.js it is not needed.
(function (global) {
  'use strict';
  if (typeof global.globalThis === 'undefined') global.globalThis = global;
  if (typeof global.setTimeout === 'undefined') {
    // Nothing in the bundles needs real timers; run callbacks at the end of the request.
    global.setTimeout = function (fn) { if (typeof fn === 'function') fn(); return 0; };
    global.clearTimeout = function () {};
  }
  if (!Object.hasOwn) {
    Object.defineProperty(Object, 'hasOwn', {
      value: function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); },
      configurable: true, writable: true
    });
  }
  if (!Object.fromEntries) {
    Object.defineProperty(Object, 'fromEntries', {
      value: function (entries) {
        var out = {};
        var arr = Array.from(entries);
        for (var i = 0; i < arr.length; i++) out[arr[i][0]] = arr[i][1];
        return out;
      },
      configurable: true, writable: true
    });
  }
  if (typeof global.console === 'undefined') {
    var nop = function () {};
    global.console = { log: nop, warn: nop, error: nop, info: nop, debug: nop };
  }

  // RegExp.prototype.source puts one more backslash before every "/" of the pattern's text
  // (/\//.source reads "\\/"), which breaks every regex rebuilt from another's source.
  // Removing the one backslash before each "/" gives back the pattern as written.
  var desc = Object.getOwnPropertyDescriptor(RegExp.prototype, 'source');
  if (desc && desc.get && new RegExp('\\/').source !== '\\/') {
    var getSource = desc.get;
    var inserted = new RegExp('\\\\/', 'g');
    Object.defineProperty(RegExp.prototype, 'source', {
      get: function () { return getSource.call(this).replace(inserted, '/'); },
      configurable: true
    });
  }

  // Array.prototype.sort is unstable and, after unshift, leaves element 0 in place: sort a
  // fresh copy decorated with the index (ties keep their order) and write it back.
  var defaultCompare = function (a, b) {
    if (a === undefined) return b === undefined ? 0 : 1;
    if (b === undefined) return -1;
    var x = String(a), y = String(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  Object.defineProperty(Array.prototype, 'sort', {
    value: function (compare) {
      var cmp = typeof compare === 'function' ? compare : defaultCompare;
      var len = this.length >>> 0;
      var items = [];
      var holes = 0;
      for (var i = 0; i < len; i++) {
        if (i in this) items.push({ v: this[i], i: i }); else holes++;
      }
      var merged = mergeSort(items, function (a, b) {
        var r = cmp(a.v, b.v);
        r = +r;
        if (r !== r) r = 0;
        return r !== 0 ? r : a.i - b.i;
      });
      for (var j = 0; j < merged.length; j++) this[j] = merged[j].v;
      for (var k = merged.length; k < len; k++) delete this[k];
      return this;
    },
    configurable: true, writable: true
  });

  function mergeSort(a, cmp) {
    var n = a.length;
    if (n < 2) return a.slice();
    var src = a.slice(), dst = new Array(n);
    for (var width = 1; width < n; width *= 2) {
      for (var lo = 0; lo < n; lo += 2 * width) {
        var mid = Math.min(lo + width, n), hi = Math.min(lo + 2 * width, n);
        var i = lo, j = mid, k = lo;
        while (i < mid && j < hi) dst[k++] = cmp(src[j], src[i]) < 0 ? src[j++] : src[i++];
        while (i < mid) dst[k++] = src[i++];
        while (j < hi) dst[k++] = src[j++];
      }
      var t = src; src = dst; dst = t;
    }
    return src;
  }
})(this);
