// Palette indices shared by every image; each skin maps them to RGBA.
export const C = {
  OUT: 1, FUR_SH: 2, FUR: 3, FUR_HI: 4, RIM: 5, FACE: 6, CREAM: 7, EAR_IN: 8,
  IRIS: 9, IRIS_D: 10, IRIS_HI: 11, PUPIL: 12, NOSE: 13, MOUTH: 14, TONGUE: 15, BLUSH: 16,
  WHITE: 17, TEAR: 18, HEART: 19, HEART_HI: 20, STAR: 21, MARK: 22, CURL: 23, CURL_SH: 24,
  SPEED: 25, ZZZ: 26, DUST: 27, SHADOW: 28,
  // props
  BASKET: 30, BASKET_D: 31, BASKET_L: 32, CUSHION: 33, CUSHION_D: 34, CUSHION_L: 35,
  YARN: 36, YARN_D: 37, YARN_L: 38, POO: 39, POO_D: 40, POO_L: 41, STEAM: 42, PROP_OUT: 43,
  TILE: 44, TILE_D: 45, TILE_RIM: 46,
};

const hex = (h, a = 255) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16), a];

const COMMON = {
  [C.WHITE]: hex('#ffffff'), [C.TEAR]: hex('#8fd6ff'), [C.HEART]: hex('#e8384f'), [C.HEART_HI]: hex('#ff98a6'),
  [C.STAR]: hex('#ffd84a'), [C.MARK]: hex('#e8384f'), [C.PUPIL]: hex('#08080a'), [C.MOUTH]: hex('#7a2333'),
  [C.TONGUE]: hex('#f07c8c'), [C.SPEED]: hex('#b9c4d0'), [C.ZZZ]: hex('#8fb6e8'), [C.DUST]: hex('#c9bfae'),
  [C.SHADOW]: hex('#2d1c10', 60),
  [C.BASKET]: hex('#b07a45'), [C.BASKET_D]: hex('#7d5028'), [C.BASKET_L]: hex('#d9a86a'),
  [C.CUSHION]: hex('#e59aa5'), [C.CUSHION_D]: hex('#c46f7e'), [C.CUSHION_L]: hex('#f7c6cc'),
  [C.YARN]: hex('#e2505f'), [C.YARN_D]: hex('#a8303f'), [C.YARN_L]: hex('#ff9aa3'),
  [C.POO]: hex('#8a5630'), [C.POO_D]: hex('#5e3619'), [C.POO_L]: hex('#b57e4e'), [C.STEAM]: hex('#f1f1f1', 200),
  [C.PROP_OUT]: hex('#3a2414'),
  [C.TILE]: hex('#f6e7c8'), [C.TILE_D]: hex('#e2c99a'), [C.TILE_RIM]: hex('#3b2a1e'),
};

export const SKINS = {
  classic: {
    colours: {
      ...COMMON,
      [C.OUT]: hex('#0c0d10'), [C.FUR_SH]: hex('#1d2127'), [C.FUR]: hex('#2c3139'), [C.FUR_HI]: hex('#3b424c'),
      [C.RIM]: hex('#7d8ea4'), [C.FACE]: hex('#404850'), [C.CREAM]: hex('#59636f'), [C.EAR_IN]: hex('#b87684'),
      [C.IRIS]: hex('#f4c431'), [C.IRIS_D]: hex('#d08a17'), [C.IRIS_HI]: hex('#fff0a0'), [C.NOSE]: hex('#e08a9c'),
      [C.BLUSH]: hex('#c8698a'), [C.CURL]: hex('#3b424c'), [C.CURL_SH]: hex('#2c3139'),
    },
    curly: false,
    ear: { angle: 0.62, splay: 0.1, len: 1.0, base: 0.5 },
    eyeR: [0.34, 0.4],
    roundPupil: false,
    muzzle: false,
  },
  devon: {
    colours: {
      ...COMMON,
      [C.OUT]: hex('#4a3020'), [C.FUR_SH]: hex('#a87c55'), [C.FUR]: hex('#c9a27a'), [C.FUR_HI]: hex('#dbb98f'),
      [C.RIM]: hex('#f3dcb9'), [C.FACE]: hex('#e6c9a2'), [C.CREAM]: hex('#f4e4cb'), [C.EAR_IN]: hex('#f3a2b3'),
      [C.IRIS]: hex('#6fc3f2'), [C.IRIS_D]: hex('#2f7fc8'), [C.IRIS_HI]: hex('#d9f3ff'), [C.NOSE]: hex('#e8879a'),
      [C.BLUSH]: hex('#f59aae'), [C.CURL]: hex('#ecd3ae'), [C.CURL_SH]: hex('#c39a70'),
    },
    curly: true,
    ear: { angle: 0.74, splay: 0.26, len: 1.5, base: 0.6 },
    eyeR: [0.3, 0.32],
    roundPupil: true,
    muzzle: true,
  },
};

export function toRGBA(skin, idx) {
  return SKINS[skin].colours[idx] || [255, 0, 255, 255];
}
