// Every image the pages load, with the geometry the page scripts place it by.
// Sizes are in sheet pixels; for poses and sequences one sheet pixel is one art unit.

export const BREEDS = ['classic', 'devon'];

// Prefix under ui/ for each breed's copy of the cat art.
export const BREED_ROOT = { classic: '', devon: 'breeds/devon/' };

// Single-image poses (sprites/<name>.png). `geo` is the pose box they are drawn in.
export const POSE_GEO = {
  idle: { w: 830, h: 830 },
  knead: { w: 977, h: 936 },
  crouch: { w: 852, h: 773 },
  lift: { w: 554, h: 853 },
};

export const SINGLES = [
  { file: 'knead_base', geo: 'knead' },
  { file: 'knead_L', geo: 'knead' },
  { file: 'knead_R', geo: 'knead' },
  { file: 'sleep0', geo: 'idle' },
  { file: 'sleep1', geo: 'idle' },
  { file: 'annoy', geo: 'idle' },
  { file: 'crouch', geo: 'crouch' },
  { file: 'lift', geo: 'lift' },
  // The three wrap states the page draws by squashing the idle image, as poses of their own.
  { file: 'drowsy', geo: 'idle' },
  { file: 'crouching', geo: 'idle' },
  { file: 'pounce', geo: 'idle' },
  { file: 'heart_red', size: [72, 72] },
];

// Frame sequences: folder, frame count, canvas, ground row, centre column.
export const SEQUENCES = [
  { key: 'WK', folder: 'walk', frames: 6, w: 1163, h: 809, groundY: 794, centerX: 588 },
  { key: 'RN', folder: 'run', frames: 6, w: 1003, h: 693, groundY: 678, centerX: 491 },
  { key: 'ET', folder: 'eat', frames: 6, w: 882, h: 839, groundY: 824, centerX: 413 },
  { key: 'JP', folder: 'jump', frames: 4, w: 1091, h: 772, groundY: 757, centerX: 578 },
  { key: 'GM', folder: 'groom', frames: 6, w: 1019, h: 739, groundY: 724, centerX: 455 },
  { key: 'PL', folder: 'play', frames: 8, w: 1015, h: 738, groundY: 723, centerX: 497 },
  { key: 'ST2', folder: 'stretch2', frames: 6, w: 1136, h: 889, groundY: 874, centerX: 566 },
  { key: 'SH', folder: 'shake', frames: 4, w: 991, h: 728, groundY: 713, centerX: 528 },
  { key: 'TL', folder: 'tail', frames: 3, w: 1073, h: 990, groundY: 975, centerX: 518 },
  { key: 'Y1', folder: 'yawn1', frames: 3, w: 953, h: 943, groundY: 928, centerX: 447 },
  { key: 'Y2', folder: 'yawn2', frames: 9, w: 851, h: 953, groundY: 938, centerX: 403 },
  { key: 'CL', folder: 'claw', frames: 10, w: 954, h: 872, groundY: 857, centerX: 432 },
  { key: 'LD', folder: 'liedown', frames: 8, w: 1122, h: 820, groundY: 805, centerX: 525 },
  { key: 'BK', folder: 'backup', frames: 10, w: 839, h: 906, groundY: 891, centerX: 366 },
  { key: 'SQ', folder: 'squat', frames: 7, w: 1007, h: 993, groundY: 978, centerX: 497 },
  { key: 'PK', folder: 'peek', frames: 4, w: 662, h: 838, groundY: 823, centerX: 367 },
  { key: 'GL', folder: 'guilty', frames: 5, w: 1047, h: 752, groundY: 737, centerX: 490 },
  { key: 'DZ', folder: 'dizzy', frames: 4, w: 960, h: 740, groundY: 724, centerX: 480 },
  { key: 'BP', folder: 'boop', frames: 4, w: 920, h: 900, groundY: 885, centerX: 460 },
  { key: 'TK', folder: 'tickle', frames: 4, w: 1020, h: 780, groundY: 765, centerX: 510 },
  { key: 'TT', folder: 'tantrum', frames: 4, w: 1020, h: 860, groundY: 845, centerX: 510 },
  { key: 'CY', folder: 'cry', frames: 4, w: 940, h: 940, groundY: 925, centerX: 470 },
  { key: 'LV', folder: 'love', frames: 4, w: 920, h: 920, groundY: 905, centerX: 460 },
];

export const seqPath = (folder, i) => `sprites/${folder}/${folder}${String(i + 1).padStart(2, '0')}.png`;

// Sprite sheets. cells: [cols, rows, cell size]; grid lists, per direction (or 'all'), the
// [col, row] of each frame; anchorsX / baselines are the cell anchors.
const MOTION_GRID = {
  left: [0, 1, 2, 3].map((k) => [k, 0]),
  right: [0, 1, 2, 3].map((k) => [k, 1]),
};
const MOTION_CELL = { cols: 4, rows: 2, cell: 443.5, anchorsX: [222, 665, 1108, 1552], baselines: [417, 860] };

export const ATLASES = {
  walk: { module: 'motion', file: 'art/cat-motion/walk-2dir-4frames.png', w: 1774, h: 887, scale: 0.36, ...MOTION_CELL, grid: MOTION_GRID },
  turn: { module: 'motion', file: 'art/cat-motion/turn-2dir-4frames.png', w: 1774, h: 887, scale: 0.31, ...MOTION_CELL, grid: MOTION_GRID },
  leap: { module: 'motion', file: 'art/cat-motion/leap-2dir-4frames.png', w: 1774, h: 887, scale: 0.34, ...MOTION_CELL, grid: MOTION_GRID },
  head: {
    module: 'petting', file: 'art/cat-petting/head-8frames.png', w: 1774, h: 887, scale: 0.31, ...MOTION_CELL,
    grid: { all: [0, 1, 2, 3, 4, 5, 6, 7].map((k) => [k % 4, k >> 2]) },
  },
  body: {
    module: 'petting', file: 'art/cat-petting/body-8frames.png', w: 1774, h: 887, scale: 0.31, ...MOTION_CELL,
    grid: { all: [0, 1, 2, 3, 4, 5, 6, 7].map((k) => [k % 4, k >> 2]) },
  },
  toy: {
    module: 'toy', file: 'art/cat-toy/cat-play-2dir-8frames.png', w: 1254, h: 1254, scale: 0.44,
    cols: 4, rows: 4, cell: 313.5, anchorsX: [157, 470, 783, 1097], baselines: [295, 608, 921, 1235],
    grid: {
      left: [0, 1, 2, 3, 4, 5, 6, 7].map((k) => [k % 4, k >> 2]),
      right: [0, 1, 2, 3, 4, 5, 6, 7].map((k) => [k % 4, 2 + (k >> 2)]),
    },
  },
  nest: {
    module: 'nest', file: 'art/nap-nest/nap-nest-6frames.png', w: 1536, h: 1024, scale: 0.34,
    cols: 3, rows: 2, cell: 512, anchorsX: [256, 768, 1280], baselines: [481, 993],
    grid: { all: [0, 1, 2, 3, 4, 5].map((k) => [k % 3, k >= 3 ? 1 : 0]) },
  },
  yarn: {
    module: 'yarn', file: 'art/yarn/yarn-roll-4dir-6frames.png', w: 1536, h: 1024, scale: 1 / 6,
    cols: 6, rows: 4, cell: 256, anchorsX: [128, 384, 640, 896, 1152, 1408], baselines: [127.5, 383.5, 640, 896],
    frameMs: 90, viewport: 48,
    grid: Object.fromEntries(['left', 'right', 'up', 'down'].map((d, r) => [d, [0, 1, 2, 3, 4, 5].map((k) => [k, r])])),
  },
};

// How far below the cell baseline an airborne frame's anchor sits (sheet px), by atlas and frame.
export const AIRBORNE = {
  leap: { 1: 29 },
  toy: { 2: 24, 6: 24 },
};

// Frames whose rectangle and anchor are fixed in advance; the art is fitted inside them.
export const FIXED_FRAMES = {
  classic: [
    { atlas: 'walk', dir: 'left', i: 0, rect: [27, 58, 390, 359], anchor: [222.0, 417.0] },
    { atlas: 'leap', dir: 'left', i: 1, rect: [470, 71, 390, 323], anchor: [665.0, 446.0] },
    { atlas: 'head', dir: 'all', i: 3, rect: [1357, 188, 390, 229], anchor: [1552.0, 417.0] },
    { atlas: 'toy', dir: 'left', i: 2, rect: [645, 42, 276, 233], anchor: [783.0, 319.0] },
    { atlas: 'nest', dir: 'all', i: 2, rect: [1055, 180, 450, 301], anchor: [1280.0, 481.0] },
    { atlas: 'yarn', dir: 'up', i: 0, rect: [50, 532, 156, 216], anchor: [128.0, 640.0] },
  ],
  devon: [
    { atlas: 'walk', dir: 'left', i: 0, rect: [27, 74, 390, 343], anchor: [222.0, 417.0] },
    { atlas: 'nest', dir: 'all', i: 0, rect: [42, 51, 427, 430], anchor: [255.5, 481.0] },
  ],
};

// Every yarn frame has a fixed size by row.
export const YARN_FRAME = { left: [226, 163], right: [226, 163], up: [156, 216], down: [156, 216] };

export const BREED_DATA = {
  classic: {
    id: 'classic',
    idleEyes: [[234.7, 349.7], [502.9, 330.5]],
    kneadEyes: [[396.1, 306.8], [645.3, 275.1]],
    idlePupil: 104,
    kneadPupil: 102,
    pupMax: 3,
    crouchFacesRight: true,
    lidColor: '#404850',
    lidBoxes: [[174, 178], [124, 170]],
  },
  devon: {
    id: 'devon',
    idleEyes: [[268.1, 339.5], [434.2, 339.5]],
    kneadEyes: [[368.0, 359.5], [551.0, 359.5]],
    idlePupil: 56,
    kneadPupil: 60,
    pupMax: 2.3,
    crouchFacesRight: false,
    lidColor: '#E6C9A2',
    lidBoxes: [[102, 102], [100, 102]],
  },
};

// Shared by both breeds: dropping frames and the floating heart live in the classic tree only
// (the heart is also copied for the second breed so its folder stays a full mirror).
export const POOP = { frames: 3, w: 130, h: 169 };

export function atlasFiles(breed) {
  return Object.values(ATLASES)
    .filter((a) => breed === 'classic' || a.module !== 'yarn')
    .map((a) => BREED_ROOT[breed] + a.file);
}

// All image paths under ui/ that belong to one breed.
export function breedImagePaths(breed) {
  const root = BREED_ROOT[breed];
  const out = [];
  for (const s of SINGLES) out.push(`${root}sprites/${s.file}.png`);
  for (const q of SEQUENCES) for (let i = 0; i < q.frames; i++) out.push(root + seqPath(q.folder, i));
  out.push(...atlasFiles(breed));
  out.push(`${root}art/cat-motion/idle-front.png`);
  if (breed === 'classic') for (let i = 1; i <= POOP.frames; i++) out.push(`sprites/poop/poop0${i}.png`);
  return out;
}
