// The nap nest drawn from its atlas: which frame shows for the cat's state, and the DOM glue that
// draws it by the atlas rule. The nest model (fade, grounding) lives in its own module.
window.MewlarkNestView = (function () {
  'use strict';

  function frameFor(state, elapsed, reducedMotion) {
    if (state === 'YAWNING') return 1;
    if (state === 'LIEDOWN') return reducedMotion || elapsed < 1040 ? 2 : 3;
    if (state === 'SLEEP') return reducedMotion ? 3 : 3 + (Math.floor(Math.max(0, elapsed) / 900) % 2);
    if (state === 'STRETCH') return 5;
    return 0;
  }

  function set(el, prop, value) {
    const c = el.__css || (el.__css = {});
    if (c[prop] === value) return;
    c[prop] = value;
    el.style[prop] = value;
  }

  function create(element, options) {
    const o = options || {};
    const centerX = o.centerX === undefined ? 95 : o.centerX;
    const groundY = o.groundY === undefined ? 213 : o.groundY;
    const atlasOf = o.getAtlas || (o.atlas ? function () { return o.atlas; } : function () { return window.MewlarkNestAtlas; });
    let crop = element.querySelector('.nestCrop');
    if (!crop) {
      crop = document.createElement('div');
      crop.className = 'nestCrop';
      element.appendChild(crop);
    }
    let img = crop.querySelector('img');
    if (!img) {
      img = document.createElement('img');
      img.alt = '';
      img.draggable = false;
      crop.appendChild(img);
    }

    let drawnAtlas = null;
    let drawnFrame = -1;
    let drawnScale = 0;

    function render(pose) {
      const atlas = atlasOf();
      const frame = frameFor(pose.state, pose.elapsed, pose.reducedMotion);
      set(element, 'display', pose.visible ? 'block' : 'none');
      set(element, 'opacity', String(pose.opacity));
      if (element.dataset.frame !== String(frame)) element.dataset.frame = String(frame);
      if (element.dataset.state !== String(pose.state)) element.dataset.state = String(pose.state);
      if (!atlas || !atlas.frames[frame]) return frame;
      const s = o.scale === undefined ? atlas.displayScale : o.scale;
      // The same frame of the same sheet is already in place.
      if (atlas === drawnAtlas && frame === drawnFrame && s === drawnScale) return frame;
      drawnAtlas = atlas;
      drawnFrame = frame;
      drawnScale = s;
      if (img.getAttribute('src') !== atlas.image) img.setAttribute('src', atlas.image);
      const f = atlas.frames[frame];
      const r = f.rect;
      const a = f.anchor;
      set(crop, 'left', centerX + (r[0] - a[0]) * s + 'px');
      set(crop, 'top', groundY + (r[1] - a[1]) * s + 'px');
      set(crop, 'width', r[2] * s + 'px');
      set(crop, 'height', r[3] * s + 'px');
      set(img, 'width', atlas.width * s + 'px');
      set(img, 'height', atlas.height * s + 'px');
      set(img, 'left', -r[0] * s + 'px');
      set(img, 'top', -r[1] * s + 'px');
      return frame;
    }

    return { render: render, image: img };
  }

  return { create: create, frameFor: frameFor };
})();
