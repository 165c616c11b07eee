// Pure geometry of the cat scene: pose boxes, sequence boxes, the atlas frame rule, mask sampling,
// window clamps and sequence frame indexing. No DOM, no clock: the main page script feeds it.
window.MewlarkSceneGeometry = (function () {
  'use strict';
  const CAT_W = 190;
  const CAT_H = 215;
  const F = 0.14;

  // A single-image pose, centred and standing on the ground line.
  function geo(w, h, eyes) {
    const disp = w * F;
    const dh = h * F;
    const g = { w: w, h: h, disp: disp, dh: dh, left: (CAT_W - disp) / 2, top: CAT_H - dh };
    if (eyes) g.eyes = eyes;
    return g;
  }

  // A frame sequence: every frame stands on the ground line with the cat's centre on the scene's.
  function seqGeo(folder, cls, count, w, h, groundY, centerX) {
    return {
      folder: folder, cls: cls, count: count, w: w, h: h, groundY: groundY, centerX: centerX,
      disp: w * F, dh: h * F, left: CAT_W / 2 - centerX * F, top: CAT_H - groundY * F,
    };
  }

  function framePath(seq, i) {
    const n = String(i + 1).padStart(2, '0');
    return 'sprites/' + seq.folder + '/' + seq.folder + n + '.png';
  }

  // The one rule for drawing an atlas frame: a clip box around the frame's rectangle, the whole
  // sheet inside it, the anchor on (cx, gy).
  function atlasBox(atlas, frame, cx, gy) {
    const s = atlas.displayScale;
    const r = frame.rect;
    const a = frame.anchor;
    return {
      left: cx + (r[0] - a[0]) * s, top: gy + (r[1] - a[1]) * s, width: r[2] * s, height: r[3] * s,
      sheetLeft: -r[0] * s, sheetTop: -r[1] * s, sheetWidth: atlas.width * s, sheetHeight: atlas.height * s,
    };
  }

  // Hit mask rows from RGBA pixels of a w x h canvas: a 5 px cell is solid when one of its sample
  // points (offsets 1 and 3 each way) inside the canvas has alpha above 10.
  function maskRows(rgba, w, h) {
    const cols = Math.ceil(w / 5);
    const rows = Math.ceil(h / 5);
    const out = [];
    for (let j = 0; j < rows; j++) {
      let row = '';
      for (let i = 0; i < cols; i++) {
        let solid = false;
        for (let k = 0; k < 4 && !solid; k++) {
          const x = i * 5 + (k & 1 ? 3 : 1);
          const y = j * 5 + (k & 2 ? 3 : 1);
          if (x < w && y < h && rgba[(y * w + x) * 4 + 3] > 10) solid = true;
        }
        row += solid ? '1' : '0';
      }
      out.push(row);
    }
    return { cols: cols, rows: rows, mask: out };
  }

  // Half-way values round towards positive infinity, as Math.round does.
  const round = Math.round;

  // Where moveTo may put the window's top-left (physical px). The left bound wins when both clash.
  function clampMove(x, y, area, monY, gy, dpr) {
    x = Math.max(area.x - 30 * dpr, Math.min(area.x + area.width - 150 * dpr, x));
    y = Math.max(monY - 20 * dpr, Math.min(gy, y));
    return { x: round(x), y: round(y) };
  }

  // The new size and position of a resize that keeps the cat's feet and centre in place.
  // win: { x, y, w, h } (position physical, size CSS), the wanted size in CSS px.
  function resizePlan(win, needW, needH, keepInside, area, dpr) {
    const maxW = Math.floor(area.width / dpr);
    const maxH = Math.floor(area.height / dpr);
    const w = Math.min(Math.max(190, Math.ceil(needW)), maxW);
    const h = Math.min(Math.max(305, Math.ceil(needH)), maxH);
    // The window is a whole number of device pixels high (its CSS height at the scale, rounded):
    // the feet stand on that edge, so at a fractional scale they stay on the same device row.
    const feetY = win.y + round(win.h * dpr);
    const centerX = win.x + (win.w / 2) * dpr;
    let x = round(centerX - (w / 2) * dpr);
    let y = feetY - round(h * dpr);
    if (keepInside) {
      x = Math.max(area.x, Math.min(area.x + area.width - round(w * dpr), x));
      y = Math.max(area.y, Math.min(area.y + area.height - round(h * dpr), y));
    }
    return { w: w, h: h, x: x, y: y, physW: round(w * dpr), physH: round(h * dpr) };
  }

  // Frame of a sequence state: loops wrap, one-shots hold their last frame.
  function animFrame(entry, elapsed) {
    const k = Math.floor(Math.max(0, elapsed) / entry.ms);
    return entry.loop ? k % entry.count : Math.min(entry.count - 1, k);
  }

  // Frame of a timed one-shot by the elapsed share of its duration (never past the end).
  function timedFrame(count, end, duration, now) {
    const p = Math.min(0.999, Math.max(0, 1 - (end - now) / duration));
    return Math.floor(p * count);
  }

  // Idle breathing, quantised so the drawn box changes size only in whole device pixels: the
  // same breath, with a handful of new frames a second instead of one per animation frame.
  // size: the drawn box in CSS px; skew tilts the top by whole device pixels too.
  function breath(now, ox, w, h, dpr) {
    const b = Math.sin(now / 560);
    const W = w * dpr;
    const H = h * dpr;
    const sx = Math.round(W * (1 - 0.014 * b)) / W;
    const sy = Math.round(H * (1 + 0.016 * b)) / H;
    const shift = Math.round(Math.tan((1.1 * ox * Math.PI) / 180) * H);
    const skew = (Math.atan(shift / H) * 180) / Math.PI;
    return 'scale(' + sx.toFixed(4) + ',' + sy.toFixed(4) + ') skewX(' + (skew + 0).toFixed(2) + 'deg)';
  }

  return {
    CAT_W: CAT_W, CAT_H: CAT_H, F: F, geo: geo, seqGeo: seqGeo, framePath: framePath, atlasBox: atlasBox,
    maskRows: maskRows, clampMove: clampMove, resizePlan: resizePlan, animFrame: animFrame,
    timedFrame: timedFrame, breath: breath,
  };
})();
