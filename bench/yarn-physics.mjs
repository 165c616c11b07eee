// Cost of one fixed 1/240 s physics step of the yarn ball (p50/p99), on two monitors with a step
// between their floors: a throw that flies, bounces and rolls, batted again whenever it sleeps.
//   node bench/yarn-physics.mjs [--steps N]
import { loadPage } from '../tests/node/harness.mjs';

const argv = process.argv.slice(2);
const i = argv.indexOf('--steps');
const steps = i >= 0 ? Number(argv[i + 1]) : 200_000;
const P = loadPage(['ui/yarn-physics.js']).MewlarkYarnPhysics;
const areas = [{ x: 0, y: 0, width: 1920, height: 1040 }, { x: 1920, y: 0, width: 2560, height: 1400 }];

const w = P.create({ x: 400, y: 300, scale: 1, radius: 16, areas });
P.grab(w, { x: 400, y: 300, time: 0 });
P.drag(w, { x: 480, y: 240, time: 50 });
P.release(w, { x: 560, y: 180, time: 100 }, false);

const took = new Float64Array(steps);
let direction = 1;
let asleep = 0;
for (let n = 0; n < steps; n++) {
  if (w.sleeping) {
    asleep++;
    P.bat(w, (direction = -direction));
  }
  const t0 = process.hrtime.bigint();
  P.step(w, 1000 / 240);
  took[n] = Number(process.hrtime.bigint() - t0);
}
took.sort();
const at = (q) => (took[Math.min(steps - 1, Math.floor(q * steps))] / 1000).toFixed(2);
console.log(`yarn physics: ${steps} steps of 1/240 s (${asleep} bats to wake it): p50 ${at(0.5)} µs, p99 ${at(0.99)} µs per step`);
