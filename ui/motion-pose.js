// Which sheet, facing and frame draws a toy-chase pose. Pure.
(function (root) {
  'use strict';

  function fin(v) {
    return typeof v === 'number' && isFinite(v);
  }
  function side(d) {
    return d === -1 ? 'left' : 'right';
  }
  function facingOf(v) {
    return v === 1 || v === -1 ? v : 0;
  }
  function turnFrame(p) {
    return Math.min(3, Math.floor(p * 4));
  }

  function select(pose) {
    var p = pose || {};
    var dir = p.direction === -1 ? -1 : 1;
    var progress = fin(p.progress) ? Math.min(1, Math.max(0, p.progress)) : 0;
    var scale = fin(p.scale) && p.scale > 0 ? p.scale : 1;
    switch (p.phase) {
      case 'watch':
        return { atlas: 'turn', direction: side(dir), frame: 3 };
      case 'approach': {
        var f = fin(p.walkDistance) ? Math.floor(p.walkDistance / (18 * scale)) % 4 : 0;
        return { atlas: 'walk', direction: side(dir), frame: f < 0 ? f + 4 : f };
      }
      case 'turn': {
        var from = facingOf(p.turnFrom);
        var to = facingOf(p.turnTo);
        if (from === to) return { atlas: 'turn', direction: side(from || dir), frame: from === 0 ? 3 : 0 };
        if (from === 0) return { atlas: 'turn', direction: side(to), frame: 3 - turnFrame(progress) };
        if (to === 0) return { atlas: 'turn', direction: side(from), frame: turnFrame(progress) };
        // left to right passes through the front view
        if (progress < 0.5) return { atlas: 'turn', direction: side(from), frame: turnFrame(2 * progress) };
        return { atlas: 'turn', direction: side(to), frame: 3 - turnFrame(2 * progress - 1) };
      }
      case 'settle':
        return { atlas: 'turn', direction: side(dir), frame: turnFrame(progress) };
      case 'crouch':
        return { atlas: 'leap', direction: side(dir), frame: 0 };
      case 'pounce':
        return { atlas: 'leap', direction: side(dir), frame: p.frame >= 3 ? 2 : 1 };
      case 'recover':
        return { atlas: 'leap', direction: side(dir), frame: progress < 0.5 ? 2 : 3 };
      default: {
        var t = fin(p.frame) ? Math.min(7, Math.max(0, Math.floor(p.frame))) : 0;
        return { atlas: 'toy', direction: side(dir), frame: t };
      }
    }
  }

  var api = { select: select };
  root.MewlarkMotionPose = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
