'use strict';
// Marks, filters, keys and the export of the review page. Marks are kept in localStorage under
// the scan's identity, one object mapping "recording NUL channel NUL selection" to a mark.
(function () {
  const markNames = ['call', 'not_call', 'unsure'];
  const storageKey = 'kestrel9-review:' + document.body.dataset.scan;
  const tiles = Array.from(document.querySelectorAll('.tile'));
  const sections = Array.from(document.querySelectorAll('.recording'));
  const filterRecording = document.getElementById('filter-recording');
  const filterStatus = document.getElementById('filter-status');
  const filterUnmarked = document.getElementById('filter-unmarked');
  const markCount = document.getElementById('mark-count');
  const exportLink = document.getElementById('export');
  let marks = {};
  let storage = null;
  let current = null;
  let exportUrl = null;

  // The key of a tile's mark: its recording, channel and selection, as in detections.csv.
  const keyOf = (tile) => [tile.dataset.r, tile.dataset.c, tile.dataset.s].join('\u0000');

  // Says at the top of the page that the marks are not kept.
  function warnStorage() {
    document.getElementById('storage-warning').hidden = false;
  }

  try {
    storage = window.localStorage;
    const kept = JSON.parse(storage.getItem(storageKey) || '{}');
    if (kept && typeof kept === 'object') {
      marks = kept;
    }
  } catch (e) {
    storage = null;
    warnStorage();
  }

  // Keeps the marks in the browser.
  function save() {
    if (!storage) {
      return;
    }
    try {
      storage.setItem(storageKey, JSON.stringify(marks));
    } catch (e) {
      warnStorage();
    }
  }

  // Shows a tile's mark on its border and buttons.
  function showMark(tile) {
    const mark = marks[keyOf(tile)];
    for (const name of markNames) {
      tile.classList.toggle('m-' + name, mark === name);
    }
    for (const button of tile.querySelectorAll('.marks button')) {
      button.setAttribute('aria-pressed', String(button.dataset.m === mark));
    }
  }

  // Shows how many tiles are marked.
  function countMarks() {
    let marked = 0;
    for (const tile of tiles) {
      if (marks[keyOf(tile)]) {
        marked += 1;
      }
    }
    markCount.textContent = marked + ' of ' + tiles.length + ' marked';
  }

  // True when the filters let the tile through.
  function passes(tile) {
    return (!filterRecording.value || tile.dataset.r === filterRecording.value) &&
      (!filterStatus.value || tile.dataset.status === filterStatus.value) &&
      (!filterUnmarked.checked || !marks[keyOf(tile)]);
  }

  // Hides the tiles and recordings the filters leave out; the current tile moves off a hidden one.
  function applyFilters() {
    for (const tile of tiles) {
      tile.hidden = !passes(tile);
    }
    for (const section of sections) {
      section.hidden = Boolean(filterRecording.value) &&
        section.dataset.r !== filterRecording.value;
    }
    if (current && current.hidden) {
      setCurrent(neighbour(current, 1) || neighbour(current, -1), true);
    }
  }

  // True when the tile and its recording are shown.
  function visible(tile) {
    return !tile.hidden && !tile.closest('.recording').hidden;
  }

  // The next (step 1) or previous (step -1) visible tile from `tile`, or from the start or end.
  function neighbour(tile, step) {
    let i = tile ? tiles.indexOf(tile) + step : (step > 0 ? 0 : tiles.length - 1);
    for (; i >= 0 && i < tiles.length; i += step) {
      if (visible(tiles[i])) {
        return tiles[i];
      }
    }
    return null;
  }

  // Makes `tile` (or none) the current tile, which the keys act on; scrolls it into view.
  function setCurrent(tile, scroll) {
    if (current) {
      current.classList.remove('current');
    }
    current = tile;
    if (!tile) {
      return;
    }
    tile.classList.add('current');
    if (scroll) {
      tile.focus({ preventScroll: true });
      tile.scrollIntoView({ block: 'nearest' });
    }
  }

  // Sets (or, with null, clears) the mark of a tile, keeps it and shows it.
  function setMark(tile, mark) {
    const key = keyOf(tile);
    if (mark) {
      marks[key] = mark;
    } else {
      delete marks[key];
    }
    save();
    showMark(tile);
    countMarks();
  }

  // The tile's player, made from its play link the first time it is needed.
  function playerOf(tile) {
    let audio = tile.querySelector('audio');
    const link = tile.querySelector('a.play');
    if (!audio && link) {
      audio = document.createElement('audio');
      audio.controls = true;
      audio.preload = 'auto';
      audio.src = link.href;
      link.after(audio);
      link.hidden = true;
    }
    return audio;
  }

  // Plays the tile's audio, pausing any other, or pauses it.
  function togglePlay(tile) {
    const audio = tile && playerOf(tile);
    if (!audio) {
      return;
    }
    for (const other of document.querySelectorAll('audio')) {
      if (other !== audio) {
        other.pause();
      }
    }
    if (audio.paused) {
      audio.play().catch(() => {});
    } else {
      audio.pause();
    }
  }

  // RFC 4180 field: quoted when it holds a comma, quote, CR or LF; quotes doubled.
  function csvField(text) {
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  // The marks as CSV: a header, then one row per marked tile in the page's order, CRLF ends.
  function marksCsv() {
    const lines = ['recording,channel,selection,mark'];
    for (const tile of tiles) {
      const mark = marks[keyOf(tile)];
      if (mark) {
        lines.push([tile.dataset.r, tile.dataset.c, tile.dataset.s, mark].map(csvField).join(','));
      }
    }
    return lines.join('\r\n') + '\r\n';
  }

  document.addEventListener('click', (event) => {
    const button = event.target.closest('.marks button');
    const tile = event.target.closest('.tile');
    if (tile) {
      setCurrent(tile, false);
    }
    if (tile && event.target.closest('a.play') && !event.ctrlKey && !event.metaKey &&
        !event.shiftKey && event.button === 0) {
      event.preventDefault();
      togglePlay(tile);
    }
    if (button && tile) {
      setMark(tile, marks[keyOf(tile)] === button.dataset.m ? null : button.dataset.m);
      if (filterUnmarked.checked) {
        applyFilters();
      }
    }
  });

  // The link's target is made when it is clicked, so the file always holds the marks of now.
  exportLink.addEventListener('click', () => {
    if (exportUrl) {
      URL.revokeObjectURL(exportUrl);
    }
    exportUrl = URL.createObjectURL(new Blob([marksCsv()], { type: 'text/csv' }));
    exportLink.href = exportUrl;
  });

  document.addEventListener('keydown', (event) => {
    const target = event.target;
    if (event.ctrlKey || event.metaKey || event.altKey ||
        (target.closest && target.closest('input, select, textarea'))) {
      return;
    }
    const onControl = target.closest && target.closest('button, audio, a');
    const key = event.key;
    let handled = true;
    if (key === 'j' || key === 'ArrowRight') {
      setCurrent(neighbour(current, 1) || current, true);
    } else if (key === 'k' || key === 'ArrowLeft') {
      setCurrent(neighbour(current, -1) || current, true);
    } else if ((key === '1' || key === '2' || key === '3') && current) {
      const tile = current;
      setMark(tile, markNames[Number(key) - 1]);
      setCurrent(neighbour(tile, 1) || tile, true);
      if (filterUnmarked.checked) {
        applyFilters();
      }
    } else if ((key === '0' || key === 'Backspace' || key === 'Delete') && current) {
      setMark(current, null);
      applyFilters();
    } else if ((key === ' ' || key === 'p') && !onControl) {
      togglePlay(current);
    } else {
      handled = false;
    }
    if (handled) {
      event.preventDefault();
    }
  });

  window.addEventListener('hashchange', () => {
    const tile = document.getElementById(location.hash.slice(1));
    if (tile && tile.classList.contains('tile')) {
      setCurrent(tile, false);
    }
  });

  window.addEventListener('storage', (event) => {
    if (event.key === storageKey) {
      try {
        marks = JSON.parse(event.newValue || '{}') || {};
      } catch (e) {
        marks = {};
      }
      tiles.forEach(showMark);
      countMarks();
    }
  });

  for (const control of [filterRecording, filterStatus, filterUnmarked]) {
    control.addEventListener('change', applyFilters);
  }
  tiles.forEach(showMark);
  countMarks();
  applyFilters();
  setCurrent(neighbour(null, 1), false);
})();
