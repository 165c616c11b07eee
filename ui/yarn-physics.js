// Yarn ball physics: one ball in the union of every monitor's work area, in physical desktop
// pixels. Gravity, bounces off the desktop's exposed edges (monitors that touch let the ball
// through), rolling friction, sleep at rest, grab/drag/throw and bats. Pure: the caller feeds
// time (ms, any one clock), pointer samples and layout changes.
(function (global) {
  'use strict';

  const STEP = 1 / 240;             // s, fixed simulation step
  const LONGEST_FRAME_MS = 100;
  const THROW_WINDOW_MS = 100;
  const STALE_THROW_MS = 120;
  const SPEED_CAP = 2500;           // × scale, px/s
  const GRAVITY = 1800;             // × scale, px/s²
  const RESTITUTION = 0.58;
  const FLOOR_FRICTION = 500;       // × scale, px/s²
  const AIR_DRAG = 0.08;            // per second, exponential
  const REST_BOUNCE = 80;           // × scale, px/s: slower floor impacts do not bounce
  const GROUNDED_SPEED = 1;         // × scale, px/s
  const SLEEP_SPEED = 10;           // × scale, px/s
  const SLEEP_DELAY = 0.2;          // s
  const BAT_VX = 360;               // × scale, px/s
  const BAT_VY = -180;              // × scale, px/s
  const PASSES = 3;
  const TOLERANCE = 1e-6;
  const ROLL_FRAME = 0.7;           // × effective radius, px of travel per frame
  const ROLL_FRAMES = 6;
  const OUTSIDE_PROBE = 0.01;       // px beyond an edge, to see whether a neighbour lies there
  const DEFAULT_AREA = { x: 0, y: 0, width: 1920, height: 1080 };

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function directionOf(dx, dy) {
    if (Math.abs(dx) >= Math.abs(dy)) return dx < 0 ? 'left' : 'right';
    return dy < 0 ? 'up' : 'down';
  }

  function inWorld(areas, x, y) {
    for (const a of areas) {
      if (x >= a.x && x <= a.x + a.width && y >= a.y && y <= a.y + a.height) return true;
    }
    return false;
  }

  // The outline of the union of the areas: every piece of an area's side with no area beyond it.
  function exposedEdges(areas) {
    const edges = [];
    const seen = new Set();
    for (const a of areas) {
      const sides = [
        { axis: 'x', at: a.x, from: a.y, to: a.y + a.height, nx: 1, ny: 0 },
        { axis: 'x', at: a.x + a.width, from: a.y, to: a.y + a.height, nx: -1, ny: 0 },
        { axis: 'y', at: a.y, from: a.x, to: a.x + a.width, nx: 0, ny: 1 },
        { axis: 'y', at: a.y + a.height, from: a.x, to: a.x + a.width, nx: 0, ny: -1 },
      ];
      for (const side of sides) {
        const cuts = [side.from, side.to];
        for (const b of areas) {
          const bounds = side.axis === 'x' ? [b.y, b.y + b.height] : [b.x, b.x + b.width];
          for (const c of bounds) if (c > side.from && c < side.to) cuts.push(c);
        }
        const points = Array.from(new Set(cuts)).sort((p, q) => p - q);
        for (let i = 0; i + 1 < points.length; i++) {
          const from = points[i];
          const to = points[i + 1];
          const middle = (from + to) / 2;
          const shared = side.axis === 'x'
            ? inWorld(areas, side.at - side.nx * OUTSIDE_PROBE, middle)
            : inWorld(areas, middle, side.at - side.ny * OUTSIDE_PROBE);
          if (shared) continue;
          const key = [side.axis, side.at, from, to, side.nx, side.ny].join('|');
          if (seen.has(key)) continue;
          seen.add(key);
          edges.push({ axis: side.axis, at: side.at, from, to, nx: side.nx, ny: side.ny });
        }
      }
    }
    return edges;
  }

  function endpointsOf(edges) {
    const points = [];
    const seen = new Set();
    for (const e of edges) {
      const ends = e.axis === 'x' ? [[e.at, e.from], [e.at, e.to]] : [[e.from, e.at], [e.to, e.at]];
      for (const [x, y] of ends) {
        const key = x + '|' + y;
        if (seen.has(key)) continue;
        seen.add(key);
        points.push({ x, y });
      }
    }
    return points;
  }

  function distanceToEdge(e, x, y) {
    if (e.axis === 'x') return Math.hypot(x - e.at, y - clamp(y, e.from, e.to));
    return Math.hypot(x - clamp(x, e.from, e.to), y - e.at);
  }

  function isValid(world, x, y) {
    if (!inWorld(world.areas, x, y)) return false;
    for (const e of world._edges) {
      if (!(distanceToEdge(e, x, y) >= world._radius - TOLERANCE)) return false;
    }
    return true;
  }

  // Brings a ball that is off the desktop, or too close to its outline, to the nearest place of
  // the nearest area that can hold it; always at rest afterwards.
  function recover(world) {
    if (isValid(world, world.x, world.y)) return false;
    const r = world._radius;
    let best = null;
    let bestDistance = Infinity;
    for (const a of world.areas) {
      if (a.width < 2 * r || a.height < 2 * r) continue;
      const x = clamp(world.x, a.x + r, a.x + a.width - r);
      const y = clamp(world.y, a.y + r, a.y + a.height - r);
      const d = Math.hypot(x - world.x, y - world.y);
      if (best === null || d < bestDistance) {
        best = { x, y };
        bestDistance = d;
      }
    }
    if (best) {
      world.x = best.x;
      world.y = best.y;
    }
    world.vx = 0;
    world.vy = 0;
    return true;
  }

  function capSpeed(world) {
    const cap = SPEED_CAP * world.scale;
    const speed = Math.hypot(world.vx, world.vy);
    if (speed > cap) {
      world.vx *= cap / speed;
      world.vy *= cap / speed;
    }
  }

  function reflect(world, nx, ny) {
    const incoming = world.vx * nx + world.vy * ny;
    if (incoming < 0) {
      const floor = ny < -0.9;
      const bounce = floor && -incoming < REST_BOUNCE * world.scale ? 0 : RESTITUTION;
      world.vx -= (1 + bounce) * incoming * nx;
      world.vy -= (1 + bounce) * incoming * ny;
    }
    if (ny < -0.9 && Math.abs(world.vy) < GROUNDED_SPEED * world.scale) world._grounded = true;
  }

  function collide(world) {
    const r = world._radius;
    for (let pass = 0; pass < PASSES; pass++) {
      for (const e of world._edges) {
        const along = e.axis === 'x' ? world.y : world.x;
        if (along < e.from || along > e.to) continue;
        const d = e.axis === 'x' ? (world.x - e.at) * e.nx : (world.y - e.at) * e.ny;
        if (d >= r || d <= -r) continue;
        world.x += e.nx * (r - d);
        world.y += e.ny * (r - d);
        reflect(world, e.nx, e.ny);
      }
      // The ends of exposed pieces: where a monitor's edge stops beside a taller neighbour.
      for (const p of world._endpoints) {
        const dx = world.x - p.x;
        const dy = world.y - p.y;
        const d = Math.hypot(dx, dy);
        if (d >= r || d < TOLERANCE) continue;
        const nx = dx / d;
        const ny = dy / d;
        world.x += nx * (r - d);
        world.y += ny * (r - d);
        reflect(world, nx, ny);
      }
    }
    recover(world);
  }

  function integrate(world, t) {
    const fromX = world.x;
    const fromY = world.y;
    const air = Math.exp(-AIR_DRAG * t);
    world.vx *= air;
    world.vy = world.vy * air + GRAVITY * world.scale * t;
    capSpeed(world);
    world.x += world.vx * t;
    world.y += world.vy * t;
    world._grounded = false;
    collide(world);
    if (world._grounded) {
      const slower = Math.max(0, Math.abs(world.vx) - FLOOR_FRICTION * world.scale * t);
      world.vx = world.vx < 0 ? -slower : slower;
    }
    world._travel += Math.hypot(world.x - fromX, world.y - fromY);
    const speed = Math.hypot(world.vx, world.vy);
    if (speed > GROUNDED_SPEED * world.scale) world._direction = directionOf(world.vx, world.vy);
    if (world._grounded && speed < SLEEP_SPEED * world.scale) world._sleepTime += t;
    else world._sleepTime = 0;
    if (world._sleepTime >= SLEEP_DELAY) {
      world.sleeping = true;
      world.vx = 0;
      world.vy = 0;
    }
  }

  function setEnvironment(world, options) {
    const o = options || {};
    const current = finite(world.scale) ? world.scale : 1;
    world.scale = Math.max(0.1, finite(o.scale) ? o.scale : current);
    if (Array.isArray(o.areas)) {
      world.areas = o.areas
        .filter((a) => a && finite(a.x) && finite(a.y) && finite(a.width) && finite(a.height)
          && a.width > 0 && a.height > 0)
        .map((a) => ({ x: a.x, y: a.y, width: a.width, height: a.height }));
    }
    if (!Array.isArray(world.areas) || world.areas.length === 0) world.areas = [{ ...DEFAULT_AREA }];
    let room = 0;
    for (const a of world.areas) room = Math.max(room, Math.min(a.width, a.height) / 2);
    world._radius = Math.min(world.radius * world.scale, room);
    world._edges = exposedEdges(world.areas);
    world._endpoints = endpointsOf(world._edges);
    world.sleeping = false;
    world._sleepTime = 0;
    world._accumulator = 0;
    if (!world.held) recover(world);
    return world;
  }

  function create(options) {
    const o = options || {};
    const world = {
      x: finite(o.x) ? o.x : 200,
      y: finite(o.y) ? o.y : 200,
      vx: 0,
      vy: 0,
      radius: finite(o.radius) ? Math.max(1, o.radius) : 16,
      scale: undefined,
      areas: [],
      held: false,
      sleeping: false,
      _radius: 0,
      _edges: [],
      _endpoints: [],
      _accumulator: 0,
      _sleepTime: 0,
      _grounded: false,
      _travel: 0,
      _direction: 'right',
      _samples: [],
      _offsetX: 0,
      _offsetY: 0,
      _lastMoveAt: 0,
      _lastInputTime: 0,
    };
    return setEnvironment(world, o);
  }

  function step(world, elapsed) {
    if (world.held || world.sleeping) {
      world._accumulator = 0;
      return world;
    }
    let ms = 0;
    if (elapsed === Infinity) ms = LONGEST_FRAME_MS;
    else if (finite(elapsed)) ms = elapsed;
    world._accumulator += clamp(ms, 0, LONGEST_FRAME_MS) / 1000;
    while (world._accumulator + TOLERANCE >= STEP && !world.sleeping) {
      // Sub-steps short enough that a ball at the speed cap cannot jump over an edge.
      const count = Math.max(1, Math.ceil(SPEED_CAP * world.scale * STEP / (0.8 * world._radius)));
      for (let i = 0; i < count && !world.sleeping; i++) integrate(world, STEP / count);
      world._accumulator = Math.max(0, world._accumulator - STEP);
    }
    return world;
  }

  function grab(world, point) {
    const p = point || {};
    const time = finite(p.time) ? p.time : 0;
    world.held = true;
    world.sleeping = false;
    world.vx = 0;
    world.vy = 0;
    world._sleepTime = 0;
    world._accumulator = 0;
    world._offsetX = finite(p.x) ? world.x - p.x : 0;
    world._offsetY = finite(p.y) ? world.y - p.y : 0;
    world._lastMoveAt = time;
    world._lastInputTime = time;
    world._samples = [{ x: world.x, y: world.y, time }];
    return world;
  }

  function drag(world, point) {
    if (!world.held) return world;
    const p = point || {};
    const time = Math.max(world._lastInputTime, finite(p.time) ? p.time : world._lastInputTime);
    const x = finite(p.x) ? p.x + world._offsetX : world.x;
    const y = finite(p.y) ? p.y + world._offsetY : world.y;
    const dx = x - world.x;
    const dy = y - world.y;
    if (Math.hypot(dx, dy) > 0.01) {
      world._lastMoveAt = time;
      world._direction = directionOf(dx, dy);
    }
    world.x = x;
    world.y = y;
    world._lastInputTime = time;
    const samples = world._samples;
    const sample = { x, y, time };
    if (samples.length && samples[samples.length - 1].time === time) samples[samples.length - 1] = sample;
    else samples.push(sample);
    // Keep the last 100 ms plus the one sample before them.
    while (samples.length > 2 && samples[1].time < time - THROW_WINDOW_MS) samples.shift();
    return world;
  }

  function release(world, point, cancel) {
    if (!world.held) return world;
    drag(world, point);
    world.held = false;
    world.vx = 0;
    world.vy = 0;
    const samples = world._samples;
    const last = samples[samples.length - 1];
    if (!cancel && last && last.time - world._lastMoveAt <= STALE_THROW_MS && samples.length >= 2) {
      let first = samples[0];
      const second = samples[1];
      const cutoff = last.time - THROW_WINDOW_MS;
      if (first.time < cutoff && second.time > first.time) {
        const f = clamp((cutoff - first.time) / (second.time - first.time), 0, 1);
        first = { x: first.x + (second.x - first.x) * f, y: first.y + (second.y - first.y) * f, time: cutoff };
      }
      const seconds = (last.time - first.time) / 1000;
      if (seconds > 0) {
        world.vx = (last.x - first.x) / seconds;
        world.vy = (last.y - first.y) / seconds;
      }
      capSpeed(world);
    }
    if (Math.hypot(world.vx, world.vy) > 1) world._direction = directionOf(world.vx, world.vy);
    world._samples = [];
    world._accumulator = 0;
    recover(world);
    return world;
  }

  function bat(world, direction) {
    if (world.held || (direction !== 1 && direction !== -1)) return false;
    world.vx = direction * BAT_VX * world.scale;
    world.vy = BAT_VY * world.scale;
    world.sleeping = false;
    world._sleepTime = 0;
    world._accumulator = 0;
    world._grounded = false;
    world._direction = direction === -1 ? 'left' : 'right';
    capSpeed(world);
    return true;
  }

  function sprite(world) {
    const frame = world.held || world.sleeping
      ? 0
      : Math.floor(world._travel / (ROLL_FRAME * world._radius)) % ROLL_FRAMES;
    return { direction: world._direction, frame };
  }

  global.MewlarkYarnPhysics = { create, grab, drag, release, bat, step, setEnvironment, sprite };
})(window);
