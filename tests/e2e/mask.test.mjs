// The hit mask of the real program is the union of every silhouette it is made of, each drawn alone
// where the renderer shows it, in both breeds, with the toy and the nest in it, and in windows of
// other sizes (an odd width puts the scene half a pixel over).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

// In the page: the mask cells of each silhouette drawn alone on a canvas of its own, joined.
const UNION = `function union(toy, nest) {
  const list = [];
  const pose = (img, g) => list.push([img, null, [g.left, g.top, g.disp, g.dh]]);
  pose(imIdle, G.idle); pose(imKnL, G.knead); pose(imCro, G.crouch); pose(imLif, G.lift);
  for (const q of [WK, RN, ET, JP, GM, PL, TL, CL, LD, BK, SQ, GL, DZ, BP, TK, TT, CY, LV]) list.push([q.frames[0], null, [q.left, q.top, q.disp, q.dh]]);
  const atlas = (img, a, frames, gy) => frames.forEach((f) => {
    const b = SG.atlasBox(a, f, 95, gy);
    list.push([img, f.rect, [b.left, b.top, b.width, b.height]]);
  });
  const pet = window.MewlarkPettingAtlas;
  atlas(petHeadFrame, pet.head, pet.head.frames, 213);
  atlas(petBodyFrame, pet.body, pet.body.frames, 213);
  if (nest) atlas(napNestImage, window.MewlarkNestAtlas, window.MewlarkNestAtlas.frames, 213);
  const t = window.MewlarkToyAtlas;
  if (toy) atlas(catToyFrame, t, t.frames.left.concat(t.frames.right), 215);
  const m = window.MewlarkMotionAtlas;
  for (const [img, a] of [[motionWalk, m.walk], [motionTurn, m.turn], [motionLeap, m.leap]]) atlas(img, a, a.frames.left.concat(a.frames.right), 215);
  let rows = null;
  for (const [img, src, b] of list) {
    const c = document.createElement('canvas');
    c.width = winW;
    c.height = winH;
    const g = c.getContext('2d', { willReadFrequently: true });
    const x = sceneLeft + b[0];
    const y = sceneTop + b[1];
    if (src) g.drawImage(img, src[0], src[1], src[2], src[3], x, y, b[2], b[3]);
    else g.drawImage(img, x, y, b[2], b[3]);
    const one = SG.maskRows(g.getImageData(0, 0, winW, winH).data, winW, winH).mask;
    rows = rows ? rows.map((r, j) => r.replace(/0/g, (z, i) => one[j][i])) : one;
  }
  return rows;
}`;

test('the hit mask is the union of its silhouettes', { skip: e2eSkip(), timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone'), { timeout: 60_000, what: 'start-up' });
  const cases = [['classic', false, false, [190, 305]], ['classic', true, true, [190, 305]], ['devon', false, false, [190, 305]],
    ['devon', true, true, [190, 305]], ['devon', false, false, [203, 330]], ['classic', true, false, [241, 400]], ['classic', false, false, [190, 305]]];
  for (const [breed, toy, nest, [w, h]] of cases) {
    const out = await main.evaluate(`(async () => {
      ${UNION}
      await applyBreed('${breed}');
      await winResize(${w}, ${h});
      toyActive = ${toy};
      napShown = ${nest};
      await buildMask();
      return { size: [winW, winH], mask: sentMask.mask, union: union(${toy}, ${nest}) };
    })()`);
    assert.deepEqual(out.size, [w, h]);
    assert.deepEqual(out.mask, out.union, `${breed}${toy ? ' with the toy' : ''}${nest ? ' and the nest' : ''} in ${w} x ${h}`);
  }
});
