// Tables the pages rely on, written out here so that a slip in the generator's catalogue cannot
// reach both the art and its check. Copied by script from the product's page geometry.
export const POSE_BOXES = {
  idle: [830, 830],
  knead: [977, 936],
  crouch: [852, 773],
  lift: [554, 853],
};
// folder, frames, canvas w, h, ground row, centre column
export const SEQUENCE_TABLE = [
  ['walk', 6, 1163, 809, 794, 588],
  ['run', 6, 1003, 693, 678, 491],
  ['eat', 6, 882, 839, 824, 413],
  ['jump', 4, 1091, 772, 757, 578],
  ['groom', 6, 1019, 739, 724, 455],
  ['play', 8, 1015, 738, 723, 497],
  ['stretch2', 6, 1136, 889, 874, 566],
  ['shake', 4, 991, 728, 713, 528],
  ['tail', 3, 1073, 990, 975, 518],
  ['yawn1', 3, 953, 943, 928, 447],
  ['yawn2', 9, 851, 953, 938, 403],
  ['claw', 10, 954, 872, 857, 432],
  ['liedown', 8, 1122, 820, 805, 525],
  ['backup', 10, 839, 906, 891, 366],
  ['squat', 7, 1007, 993, 978, 497],
  ['peek', 4, 662, 838, 823, 367],
  ['guilty', 5, 1047, 752, 737, 490],
  ['dizzy', 4, 960, 740, 724, 480],
  ['boop', 4, 920, 900, 885, 460],
  ['tickle', 4, 1020, 780, 765, 510],
  ['tantrum', 4, 1020, 860, 845, 510],
  ['cry', 4, 940, 940, 925, 470],
  ['love', 4, 920, 920, 905, 460],
];
// sheet path -> [width, height, display scale]
export const SHEETS = {
  'art/cat-motion/walk-2dir-4frames.png': [1774, 887, 0.36],
  'art/cat-motion/turn-2dir-4frames.png': [1774, 887, 0.31],
  'art/cat-motion/leap-2dir-4frames.png': [1774, 887, 0.34],
  'art/cat-petting/head-8frames.png': [1774, 887, 0.31],
  'art/cat-petting/body-8frames.png': [1774, 887, 0.31],
  'art/cat-toy/cat-play-2dir-8frames.png': [1254, 1254, 0.44],
  'art/nap-nest/nap-nest-6frames.png': [1536, 1024, 0.34],
  'art/yarn/yarn-roll-4dir-6frames.png': [1536, 1024, 1 / 6],
};
// the eight given frames: breed, atlas, direction, frame, rect, anchor
export const GIVEN_FRAMES = [
  ['classic', 'walk', 'left', 0, [27, 58, 390, 359], [222.0, 417.0]],
  ['classic', 'leap', 'left', 1, [470, 71, 390, 323], [665.0, 446.0]],
  ['classic', 'head', 'all', 3, [1357, 188, 390, 229], [1552.0, 417.0]],
  ['classic', 'toy', 'left', 2, [645, 42, 276, 233], [783.0, 319.0]],
  ['classic', 'nest', 'all', 2, [1055, 180, 450, 301], [1280.0, 481.0]],
  ['classic', 'yarn', 'up', 0, [50, 532, 156, 216], [128.0, 640.0]],
  ['devon', 'walk', 'left', 0, [27, 74, 390, 343], [222.0, 417.0]],
  ['devon', 'nest', 'all', 0, [42, 51, 427, 430], [255.5, 481.0]],
];
export const BREED_PACKS = {
  classic: {
    id: "classic",
    name: "经典黑猫",
    idleEyes: [[234.7, 349.7], [502.9, 330.5]],
    kneadEyes: [[396.1, 306.8], [645.3, 275.1]],
    idlePupil: 104,
    kneadPupil: 102,
    pupMax: 3,
    crouchFacesRight: true,
    lidColor: "#404850",
    lidBoxes: [[174, 178], [124, 170]],
    persona: "你是一只叫vu的猫,慵懒傲娇又黏人,回应简短(一两句)可带喵,必须用用户输入的语言回复,不要像AI那样解释。",
  },
  devon: {
    id: "devon",
    name: "德文卷毛猫",
    idleEyes: [[268.1, 339.5], [434.2, 339.5]],
    kneadEyes: [[368.0, 359.5], [551.0, 359.5]],
    idlePupil: 56,
    kneadPupil: 60,
    pupMax: 2.3,
    crouchFacesRight: false,
    lidColor: "#E6C9A2",
    lidBoxes: [[102, 102], [100, 102]],
    persona: "你是一只叫zu的德文卷毛猫,有一对超大精灵招风耳、自来卷奶咖毛和天蓝大眼睛,古灵精怪又粘人,回应简短(一两句)可带喵,必须用用户输入的语言回复,不要像AI那样解释。",
  },
};
// frames per atlas and direction
export const ATLAS_FRAMES = {
  walk: { left: 4, right: 4 },
  turn: { left: 4, right: 4 },
  leap: { left: 4, right: 4 },
  head: 8,
  body: 8,
  toy: { left: 8, right: 8 },
  nest: 6,
  yarn: { left: 6, right: 6, up: 6, down: 6 },
};
// the scene draws single poses and sequence frames at this many CSS px per art unit
export const F = 0.14;
