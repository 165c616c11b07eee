// The player's two stored choices: may the cat move by itself, may it go on its mischief walk.
// Holds no state of its own; the page keeps the record it loads.
(function (root) {
  'use strict';

  var KEY = 'mewlark_player_preferences';
  var DEFAULTS = { version: 1, autoMove: true, mischief: false };

  function normalize(value) {
    var ok = value !== null && typeof value === 'object' && !Array.isArray(value) &&
      (value.version === undefined || value.version === 1);
    return {
      version: 1,
      autoMove: ok && typeof value.autoMove === 'boolean' ? value.autoMove : DEFAULTS.autoMove,
      mischief: ok && typeof value.mischief === 'boolean' ? value.mischief : DEFAULTS.mischief,
    };
  }

  function load(storage) {
    try {
      var text = storage.getItem(KEY);
      if (text === null || text === undefined) return normalize(null);
      return normalize(JSON.parse(text));
    } catch (e) {
      return normalize(null);
    }
  }

  function save(storage, value) {
    var rec = normalize(value);
    try {
      storage.setItem(KEY, JSON.stringify(rec));
    } catch (e) {
      // the choice still holds for this page's life
    }
    return rec;
  }

  function allowsAutonomousMove(prefs, quiet) {
    return normalize(prefs).autoMove && !quiet;
  }

  function allowsMischief(prefs, quiet) {
    var p = normalize(prefs);
    return p.mischief && p.autoMove && !quiet;
  }

  var api = {
    load: load,
    save: save,
    normalize: normalize,
    allowsAutonomousMove: allowsAutonomousMove,
    allowsMischief: allowsMischief,
  };
  root.MewlarkPlayerPreferences = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
