// Main page: eating dropped files and the stomach panel. The host moves the files into the stomach
// and back; the page never deletes anything. File names come from outside: text only. Changes the
// state through states.js (EATING, ANNOYED); opens like the other overlays (window.js).
'use strict';

const BELLY_TEXT = {
  title: '肚子里的东西(点还原放回原处)',
  flush: '清空→回收站',
  close: '关闭',
  restore: '还原',
  dragOk: 'drag-drop ok',
  askFood: '要喂我吗?张嘴ing~',
  file: 'FILE',
  times: '×',
  crunch: '咔嚓咔嚓…',
  ateA: '吃掉 ',
  ateB: ' 个!先存我肚子里,右键→猫胃 随时还原喵~',
  fullA: '嗝…肚子里攒了 ',
  fullB: ' 个了,帮我清清?(右键→猫胃)',
  ateSomeA: ' 个,还有 ',
  ateSomeB: ' 个没吃下…(',
  ateSomeC: ')',
  spitA: '呸!咬不动…(',
  spitB: ')',
  iconOk: 'file_icon ok ',
  iconFallback: 'file_icon 兜底纸片: ',
  log: 'belly ',
  empty: '空空的,喂我点文件喵~',
  unreadableA: '肚子里的东西读不出来喵…(',
  unreadableB: ')',
  restored: '呕…吐出来还你了喵~',
  restoreFail: '还原失败:',
  flushedA: '消化完毕!',
  flushedB: ' 个进回收站了,后悔还能还原喵~',
  flushedNone: '肚子本来就是空的喵~',
  stuckSomeA: ' 个进回收站了,还有 ',
  stuckSomeB: ' 个卡在肚子里出不来…',
  stuckAllA: '呜…',
  stuckAllB: ' 个卡在肚子里,一个都没进回收站…',
  stuckOpen: '(',
  stuckClose: ')',
  flushFail: '清空失败:',
};
const BELLY_RESULT_MS = 900;
const BELLY_HEART2_MS = 200;
const BELLY_FULL_COUNT = 5;
const BELLY_FULL_MS = 4000;
const BELLY_ANNOY_MS = 1800;

const foodTx = $('foodTx');
const foodCv = $('foodCv');

const bellyPanel = (function () {
  const el = document.createElement('div');
  el.id = 'bellypanel';
  const title = document.createElement('div');
  title.className = 'bellyTitle';
  title.textContent = BELLY_TEXT.title;
  const list = document.createElement('div');
  list.id = 'bellyList';
  const row = document.createElement('div');
  row.className = 'bellyActions';
  for (const [id, label] of [['bellyFlush', BELLY_TEXT.flush], ['bellyClose', BELLY_TEXT.close]]) {
    const b = document.createElement('button');
    b.id = id;
    b.type = 'button';
    b.textContent = label;
    row.appendChild(b);
  }
  el.append(title, list, row);
  keepPresses(el);
  document.body.appendChild(el);
  return el;
})();
const bellyList = $('bellyList');

// A failed call's text, as the bridge hands it over (a string) or from an Error.
function errorText(e) {
  return String(e && typeof e === 'object' && e.message !== undefined ? e.message : e);
}

// The label on the paper sheet: the first file's extension (at most 4 characters, upper case) or
// FILE, and ×n when more than one file was dropped.
function foodLabel(paths) {
  const first = String(paths[0]);
  const name = first.slice(Math.max(first.lastIndexOf('/'), first.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1, dot + 5).toUpperCase() : BELLY_TEXT.file;
  return paths.length > 1 ? ext + BELLY_TEXT.times + paths.length : ext;
}

let mealNo = 0;  // the current meal; an icon that arrives for an earlier one is not shown

async function eatFiles(paths) {
  if (!Array.isArray(paths) || paths.length === 0) return;
  const meal = ++mealNo;
  clearAnnoy();
  stopToy();
  endPetting();
  foodTx.textContent = foodLabel(paths);
  food.classList.remove('real');
  css(food, 'clipPath', 'none');
  lastEatIdx = -1;
  enterState('EATING', Date.now());
  render();
  showBubble(BELLY_TEXT.crunch);
  // The icon first: after eat_file the file is no longer at its path.
  await loadFoodIcon(paths[0], meal);
  let r;
  try {
    r = await host.invokeCommand('eat_file', { paths: paths });
  } catch (e) {
    spitOut(errorText(e));
    return;
  }
  // The count when every path was eaten, else {eaten, stayed, why}: nothing eaten is a refusal,
  // some eaten are thanked for with what stayed and why.
  const partial = r !== null && typeof r === 'object';
  const n = partial ? Number(r.eaten) : r;
  if (partial && !(n > 0)) {
    spitOut(errorText(r.why));
    return;
  }
  const thanks = partial
    ? BELLY_TEXT.ateA + n + BELLY_TEXT.ateSomeA + r.stayed + BELLY_TEXT.ateSomeB + errorText(r.why).slice(0, 70) + BELLY_TEXT.ateSomeC
    : BELLY_TEXT.ateA + n + BELLY_TEXT.ateB;
  let cnt = 0;
  try {
    const items = await host.invokeCommand('stomach_list', {});
    cnt = Array.isArray(items) ? items.length : 0;
  } catch (e) { /* the reminder just does not come */ }
  setTimeout(function () {
    showBubble(thanks);
    sndPlay('yum');
    spawnHeart();
    setTimeout(spawnHeart, BELLY_HEART2_MS);
    if (cnt >= BELLY_FULL_COUNT) {
      setTimeout(function () {
        showBubble(BELLY_TEXT.fullA + cnt + BELLY_TEXT.fullB);
        sndPlay('meow');
      }, BELLY_FULL_MS);
    }
  }, BELLY_RESULT_MS);
}

// A meal refused whole: a short annoyance with the start of the reason.
function spitOut(why) {
  enterState('ANNOYED', Date.now(), BELLY_ANNOY_MS);
  render();
  showBubble(BELLY_TEXT.spitA + why.slice(0, 70) + BELLY_TEXT.spitB);
}

// Never throws: a missing icon leaves the paper sheet.
async function loadFoodIcon(path, meal) {
  try {
    const a = await host.invokeCommand('file_icon', { path: path });
    if (meal !== undefined && meal !== mealNo) return;
    paintFood(a.w, a.h, a.b64);
    jlog(BELLY_TEXT.iconOk + a.w + 'x' + a.h);
  } catch (e) {
    jlog(BELLY_TEXT.iconFallback + errorText(e));
  }
}

function paintFood(w, h, b64) {
  foodCv.width = w;
  foodCv.height = h;
  const g = foodCv.getContext('2d');
  const img = g.createImageData(w, h);
  const bytes = atob(b64);
  const n = Math.min(bytes.length, img.data.length);
  for (let i = 0; i < n; i++) img.data[i] = bytes.charCodeAt(i);
  g.putImageData(img, 0, 0);
  food.classList.add('real');
}

function onFileDragEnter() {
  if (state !== 'IDLE') return;
  showBubble(BELLY_TEXT.askFood);
  sndPlay('askfood');
}

function onFileDrop(e) {
  const p = e ? e.payload : null;
  const ps = p && typeof p === 'object' && 'paths' in p ? p.paths : p;
  if (Array.isArray(ps) && ps.length > 0) eatFiles(ps).catch(function (err) { fail('eat', err); });
}

// Start-up step: the file drag listeners. Without them the page goes on, it just cannot eat.
async function listenFileDrops() {
  try {
    await appWin.onFileDragEnter(onFileDragEnter);
    await appWin.onFileDrop(onFileDrop);
    jlog(BELLY_TEXT.dragOk);
  } catch (e) {
    fail('dragdrop', e);
  }
}

async function openBelly() {
  await openOverlay('belly', { focus: 'first', beforeLayout: refreshBelly });
}

async function closeBelly() {
  await closeOverlay('belly');
}

async function refreshBelly() {
  let items;
  let failed = null;
  try {
    items = await host.invokeCommand('stomach_list', {});
  } catch (e) {
    failed = errorText(e);
    jlog(BELLY_TEXT.log + failed);
    items = [];
  }
  if (!Array.isArray(items)) items = [];
  bellyList.textContent = '';
  if (items.length === 0) {
    // A stomach that cannot be read is not an empty one.
    const empty = document.createElement('div');
    empty.className = 'bellyEmpty';
    empty.textContent = failed === null ? BELLY_TEXT.empty
      : BELLY_TEXT.unreadableA + failed.slice(0, 60) + BELLY_TEXT.unreadableB;
    bellyList.appendChild(empty);
    return;
  }
  for (const item of items) {
    const row = document.createElement('div');
    row.className = 'bellyRow';
    const name = document.createElement('span');
    name.className = 'bellyName';
    name.textContent = String(item.name);
    name.title = String(item.orig);
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'bellyRestore';
    b.textContent = BELLY_TEXT.restore;
    b.addEventListener('click', function () { restoreFromBelly(item.id); });
    row.append(name, b);
    bellyList.appendChild(row);
  }
}

async function restoreFromBelly(id) {
  try {
    await host.invokeCommand('stomach_restore', { id: id });
  } catch (e) {
    showBubble(BELLY_TEXT.restoreFail + errorText(e).slice(0, 60));
    return;
  }
  if (!quietMode) sndPlay('meow2');
  showBubble(BELLY_TEXT.restored);
  await refreshBelly();
}

// The flush's answer is the count when every item went, else {flushed, stayed, why}: the cat then
// says how many are still inside and why, never that its belly was empty.
function flushedText(r) {
  if (typeof r === 'number') return r !== 0 ? BELLY_TEXT.flushedA + r + BELLY_TEXT.flushedB : BELLY_TEXT.flushedNone;
  const why = BELLY_TEXT.stuckOpen + errorText(r.why).slice(0, 60) + BELLY_TEXT.stuckClose;
  if (r.flushed > 0) {
    return BELLY_TEXT.flushedA + r.flushed + BELLY_TEXT.stuckSomeA + r.stayed + BELLY_TEXT.stuckSomeB + why;
  }
  return BELLY_TEXT.stuckAllA + r.stayed + BELLY_TEXT.stuckAllB + why;
}

async function flushBelly() {
  let r;
  try {
    r = await host.invokeCommand('stomach_flush', {});
  } catch (e) {
    showBubble(BELLY_TEXT.flushFail + errorText(e).slice(0, 60));
    return;
  }
  showBubble(flushedText(r));
  await refreshBelly();
}

// Start-up step: the stomach panel's buttons.
function setupBelly() {
  $('bellyFlush').addEventListener('click', function () { flushBelly().catch(function (e) { fail('belly', e); }); });
  $('bellyClose').addEventListener('click', function () { closeBelly().catch(function (e) { fail('belly', e); }); });
}
