// Eating dropped files and the stomach panel on the main page, over the real bridge and a fake host.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

async function openMain(options = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 9, ...options });
  await p.page.waitForFunction(() => document.getElementById('miQuiet')?.hasAttribute('aria-checked'));
  // Sounds by their bank name, in the order played.
  await p.page.evaluate(() => {
    window.__played = [];
    HTMLMediaElement.prototype.play = function () {
      window.__played.push(Object.keys(SND).find((k) => SND[k] === this));
      return Promise.resolve();
    };
  });
  return p;
}
async function settle(p) {
  for (let i = 0; i < 3; i++) await p.page.evaluate(() => Promise.resolve());
}
const played = (p) => p.page.evaluate(() => window.__played.splice(0));
const logs = async (p) => (await p.calls('js_log')).map((c) => c.args.msg);
const look = (p) => p.page.evaluate(() => ({
  state, bubble: isShown(bubble) ? bubble.textContent : null, label: foodTx.textContent,
  real: food.classList.contains('real'), hearts: hpLayer.querySelectorAll('.hp').length,
}));
const indexOfCall = async (p, name) => (await p.calls()).findIndex((c) => c.name === name);

test('the paper sheet shows the first file\'s extension, FILE, or the count of files', { skip }, async () => {
  const p = await openMain();
  try {
    const cases = [
      [['/home/u/report.final.docx'], 'DOCX'],
      [['/home/u/a.pdf', '/home/u/b.txt', '/home/u/c'], 'PDF×3'],
      [['/home/u/.gitignore'], 'FILE'],
      [['/home/u/Makefile'], 'FILE'],
      [['/home/u/notes.'], ''],
      [['C:\\Users\\u\\photo.jpeg'], 'JPEG'],
      [['/srv/v1.2/README'], 'FILE'],
      [['/home/u/book.markdown', '/x.y'], 'MARK×2'],
      [['/home/u/dir/'], 'FILE'],
      [['archive.tar.gz'], 'GZ'],
    ];
    const got = await p.page.evaluate((c) => c.map(([paths]) => foodLabel(paths)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  } finally {
    await p.close();
  }
});

test('a drag asks for food only from IDLE; a drop eats at once in any state, icon first', { skip }, async () => {
  const p = await openMain({ answers: { file_icon: { hold: true }, eat_file: { value: 1 }, stomach_list: { value: [] } } });
  try {
    await p.emit('window:file-drag-enter', { paths: ['/home/u/a.txt'] });
    await settle(p);
    assert.equal((await look(p)).bubble, '要喂我吗?张嘴ing~');
    assert.deepEqual(await played(p), ['askfood']);
    await p.page.evaluate(() => { bubble.style.display = 'none'; state = 'SLEEP'; });
    await p.emit('window:file-drag-enter', { paths: ['/home/u/a.txt'] });
    await settle(p);
    assert.equal((await look(p)).bubble, null, 'a sleeping cat does not ask');
    assert.deepEqual(await played(p), []);

    const paths = ['/home/u/report.final.docx', '/home/u/喵 <b>.txt'];
    await p.emit('window:file-drop', { paths });
    await settle(p);
    assert.deepEqual(await look(p), { state: 'EATING', bubble: '咔嚓咔嚓…', label: 'DOCX×2', real: false, hearts: 0 });
    assert.equal(await p.page.evaluate(() => eatUntil - Date.now()), 1700);
    assert.deepEqual((await p.calls('file_icon')).map((c) => c.args), [{ path: paths[0] }]);
    assert.equal(await indexOfCall(p, 'eat_file'), -1, 'nothing is eaten before its icon is in');

    // A 2 x 2 icon: red, green, blue, half-clear white.
    const px = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128];
    await p.settle(await indexOfCall(p, 'file_icon'), { value: { b64: Buffer.from(px).toString('base64'), h: 2, w: 2 } });
    await settle(p);
    const icon = await p.page.evaluate(() => ({
      size: [foodCv.width, foodCv.height], px: [...foodCv.getContext('2d').getImageData(0, 0, 2, 2).data],
      real: food.classList.contains('real'), shown: getComputedStyle(foodCv).display, css: [getComputedStyle(foodCv).width, getComputedStyle(foodCv).height],
      paper: getComputedStyle(foodTx).display,
    }));
    assert.deepEqual(icon.size, [2, 2]);
    assert.deepEqual(icon.px.slice(0, 12), px.slice(0, 12));
    assert.ok(Math.abs(icon.px[15] - 128) <= 1 && icon.px[12] >= 254, 'the last pixel is half-clear white');
    assert.deepEqual([icon.real, icon.shown, icon.css, icon.paper], [true, 'block', ['32px', '32px'], 'none']);
    assert.ok((await logs(p)).includes('file_icon ok 2x2'));
    assert.deepEqual((await p.calls('eat_file')).map((c) => c.args), [{ paths }]);

    // A list as the payload itself is eaten too; an empty one is not.
    await p.emit('window:file-drop', []);
    await p.emit('window:file-drop', { paths: [] });
    await settle(p);
    assert.equal((await p.calls('eat_file')).length, 1);
    await p.setAnswer('file_icon', { error: 'no icon here' });
    await p.emit('window:file-drop', ['/home/u/x.bin']);
    await settle(p);
    assert.deepEqual((await p.calls('eat_file')).map((c) => c.args), [{ paths }, { paths: ['/home/u/x.bin'] }]);
    assert.ok((await logs(p)).includes('file_icon 兜底纸片: no icon here'));
    assert.deepEqual([(await look(p)).real, (await look(p)).label], [false, 'BIN'], 'a failed icon leaves the paper sheet');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('thanks 0.9 s after the answer with two hearts; the reminder 4 s later from five items on', { skip }, async () => {
  for (const items of [5, 4]) {
    const list = Array.from({ length: items }, (_, i) => ({ id: `${i}_f`, name: 'f', orig: '/f' }));
    const p = await openMain({ answers: { eat_file: { value: 3 }, stomach_list: { value: list } } });
    try {
      await p.emit('window:file-drop', { paths: ['/a', '/b', '/c'] });
      await p.waitForCall('stomach_list');
      await settle(p);
      await played(p);
      await p.clock.runFor(899);
      assert.equal((await look(p)).bubble, '咔嚓咔嚓…');
      await p.clock.runFor(1);
      assert.deepEqual(await look(p), { state: 'EATING', bubble: '吃掉 3 个!先存我肚子里,右键→猫胃 随时还原喵~', label: 'FILE×3', real: false, hearts: 1 });
      assert.deepEqual(await played(p), ['yum']);
      await p.clock.runFor(200);
      assert.equal((await look(p)).hearts, 2);
      // The meal itself ends 1.7 s after the drop, with its own sound.
      await p.clock.runFor(700);
      assert.equal((await look(p)).state, 'LOVE');
      assert.deepEqual(await played(p), ['yum']);
      await p.clock.runFor(3099);
      assert.equal((await look(p)).bubble, '吃掉 3 个!先存我肚子里,右键→猫胃 随时还原喵~');
      await p.clock.runFor(1);
      if (items === 5) {
        assert.equal((await look(p)).bubble, '嗝…肚子里攒了 5 个了,帮我清清?(右键→猫胃)');
        assert.deepEqual(await played(p), ['meow']);
      } else {
        assert.equal((await look(p)).bubble, '吃掉 3 个!先存我肚子里,右键→猫胃 随时还原喵~', 'four items: no reminder');
        assert.deepEqual(await played(p), []);
      }
    } finally {
      await p.close();
    }
  }
});

test('a refused meal turns the cat ANNOYED with the start of the error, and no thanks follow', { skip }, async () => {
  const error = '跨盘文件夹暂不支持,喂我同盘的吧 ' + 'x'.repeat(80);
  const p = await openMain({ answers: { file_icon: { error: 'none' }, eat_file: { error } } });
  try {
    await p.emit('window:file-drop', { paths: ['/mnt/other/folder'] });
    await p.waitForCall('eat_file');
    await settle(p);
    assert.deepEqual(await look(p), { state: 'ANNOYED', bubble: '呸!咬不动…(' + error.slice(0, 70) + ')', label: 'FILE', real: false, hearts: 0 });
    await p.clock.runFor(5000);
    assert.equal((await look(p)).hearts, 0);
    assert.equal((await p.calls('stomach_list')).length, 0);
  } finally {
    await p.close();
  }
});

test('a meal where some paths stayed says how many were eaten, how many stayed and why', { skip }, async () => {
  const why = '/home/u/gone.txt: 找不到它了,可能已经被挪走或删掉了' + 'y'.repeat(60);
  for (const [answer, state, bubble, hearts] of [
    // Some eaten: thanked for, with the rest and the start of the reason.
    [{ eaten: 1, stayed: 1, why }, 'EATING', '吃掉 1 个,还有 1 个没吃下…(' + why.slice(0, 70) + ')', 2],
    // None eaten: the cat spits it out, as for a refusal.
    [{ eaten: 0, stayed: 2, why }, 'ANNOYED', '呸!咬不动…(' + why.slice(0, 70) + ')', 0],
  ]) {
    const p = await openMain({ answers: { file_icon: { error: 'none' }, eat_file: { value: answer }, stomach_list: { value: [] } } });
    try {
      await p.emit('window:file-drop', { paths: ['/home/u/ok.txt', '/home/u/gone.txt'] });
      await p.waitForCall('eat_file');
      await settle(p);
      if (hearts) {
        await p.waitForCall('stomach_list');
        await settle(p);
        await played(p);
        await p.clock.runFor(1100);
      }
      assert.deepEqual(await look(p), { state, bubble, label: 'TXT×2', real: false, hearts });
      assert.deepEqual(await played(p), hearts ? ['yum'] : []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});

test('the panel lists newest first as text, restores one, flushes all, and says what failed', { skip }, async () => {
  const evil = '<img src=x onerror="window.__pwned=1">.txt';
  const list = [
    { id: '1700000002000_b.bin', name: evil, orig: '/home/u/' + evil },
    { id: '1700000001000_a.txt', name: 'a.txt', orig: '/home/u/a.txt' },
  ];
  const p = await openMain({ answers: { stomach_list: { value: list }, stomach_restore: { value: '/home/u/a.txt' } } });
  try {
    const rows = () => p.page.evaluate(() => [...bellyList.children].map((r) => r.classList.contains('bellyEmpty')
      ? r.textContent
      : [r.querySelector('.bellyName').textContent, r.querySelector('.bellyName').title, r.querySelector('.bellyName').children.length, r.querySelector('button').textContent]));
    const bubbleText = () => p.page.evaluate(() => bubble.textContent);
    await p.page.evaluate(() => openBelly());
    await settle(p);
    assert.deepEqual(await rows(), [[evil, '/home/u/' + evil, 0, '还原'], ['a.txt', '/home/u/a.txt', 0, '还原']]);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    const panel = await p.page.evaluate(() => ({
      title: bellypanel.firstChild.textContent, buttons: [$('bellyFlush').textContent, $('bellyClose').textContent],
      width: bellypanel.getBoundingClientRect().width, listMax: getComputedStyle(bellyList).maxHeight,
    }));
    assert.deepEqual(panel, { title: '肚子里的东西(点还原放回原处)', buttons: ['清空→回收站', '关闭'], width: 174, listMax: '150px' });

    // Restore the second row; the list comes back without it.
    await p.setAnswer('stomach_list', { value: [list[0]] });
    await p.page.click('#bellyList .bellyRow:nth-child(2) button');
    await settle(p);
    assert.deepEqual((await p.calls('stomach_restore')).map((c) => c.args), [{ id: '1700000001000_a.txt' }]);
    assert.equal(await bubbleText(), '呕…吐出来还你了喵~');
    assert.deepEqual(await played(p), ['meow2']);
    assert.deepEqual((await rows()).map((r) => r[0]), [evil]);

    // In quiet mode no sound; a failure says why in 60 characters and keeps the list.
    const error = 'E'.repeat(59) + '喵' + 'tail';
    await p.page.evaluate(() => { quietMode = true; });
    await p.page.click('#bellyList .bellyRow button');
    await settle(p);
    assert.deepEqual(await played(p), []);
    await p.setAnswer('stomach_restore', { error });
    await p.page.click('#bellyList .bellyRow button');
    await settle(p);
    assert.equal(await bubbleText(), '还原失败:' + error.slice(0, 60));

    for (const [answer, after, text] of [
      [{ value: 2 }, [], '消化完毕!2 个进回收站了,后悔还能还原喵~'],
      [{ value: 0 }, [], '肚子本来就是空的喵~'],
      // Items that stay are counted with the reason, cut to 60 characters.
      [{ value: { flushed: 2, stayed: 3, why: error } }, null,
        '消化完毕!2 个进回收站了,还有 3 个卡在肚子里出不来…(' + error.slice(0, 60) + ')'],
      [{ value: { flushed: 0, stayed: 12, why: 'cannot write the trash record: Permission denied' } }, null,
        '呜…12 个卡在肚子里,一个都没进回收站…(cannot write the trash record: Permission denied)'],
      [{ error }, null, '清空失败:' + error.slice(0, 60)],
    ]) {
      await p.setAnswer('stomach_flush', answer);
      if (after) await p.setAnswer('stomach_list', { value: after });
      await p.page.click('#bellyFlush');
      await settle(p);
      assert.equal(await bubbleText(), text);
      if (after) assert.deepEqual(await rows(), ['空空的,喂我点文件喵~']);
    }
    // A stomach that cannot be read says so, with the start of the reason, and is logged.
    const why = 'Permission denied (os error 13)' + 'x'.repeat(40);
    await p.setAnswer('stomach_list', { error: why });
    await p.page.evaluate(() => refreshBelly());
    assert.deepEqual(await rows(), ['肚子里的东西读不出来喵…(' + why.slice(0, 60) + ')']);
    assert.ok((await logs(p)).includes('belly ' + why));

    await p.page.click('#bellyClose');
    await settle(p);
    assert.deepEqual(await p.page.evaluate(() => [bellyOpen, isShown(bellypanel)]), [false, false]);
    assert.deepEqual((await p.calls('set_interactive')).map((c) => c.args.on), [true, false]);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
