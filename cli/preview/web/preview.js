// The preview page: shows the source and the module's result, and keeps the
// key list that every render sends to the server. The server holds no state
// of ours beyond the frames; each render request carries the whole list.
'use strict';

(() => {
  const token = document.body.dataset.token;
  const $ = (id) => document.getElementById(id);

  const state = {
    info: null,
    frame: null,        // frame number of a sequence, null for one image
    layer: '',          // '' for the base layer
    width: 0,
    height: 0,
    source: null,       // Uint8ClampedArray, 8-bit RGBA of the stored colours
    display: null,      // the same at the exposure and channel asked for, or null
    ids: null,          // the ID view's RGBA, or null until asked for
    alpha: null,        // the result's alpha, one byte per pixel
    keys: [],           // [{value, canonical, kept, near}]
    enabled: 0,
    view: 'side',
    idView: false,
    channel: 'rgb',
    exposure: 0,
    minCount: 8,
    selected: null,     // index of the selected key, or null
    hovered: null,      // index of the key under the pointer, or null
    mask: null,         // {value, kept, bytes} of the key whose pixels are shown
    zoom: 1,
    panX: 0,
    panY: 0,
    command: '',
    marquee: null,      // {x0, y0, x1, y1} in image pixels while dragging
    hover: null,
  };

  // For tests and for anyone curious: figures of the last renders.
  const stats = {
    renders: 0,
    lastRenderAt: 0,
    timings: [],        // ms from a change to the result on screen
    busy: 0,
    ready: false,
    sourceLoads: 0,     // views of the source drawn (frame, layer, exposure, channel, ID view)
    idMs: [],           // ms from asking for the ID view to it on screen
  };
  window.preview = { state, stats };

  const resultCanvas = document.createElement('canvas');
  const alphaCanvas = document.createElement('canvas');
  const baseCanvas = document.createElement('canvas');
  const maskCanvas = document.createElement('canvas');
  let alphaStale = true;
  // What the source pane shows, at one pixel a pixel.
  window.preview.sourceCanvas = baseCanvas;
  window.preview.resultCanvas = resultCanvas;
  window.preview.baseCanvas = baseCanvas;
  window.preview.maskCanvas = maskCanvas;

  // ---- talking to the server ------------------------------------------------

  async function api(path, options = {}) {
    const headers = Object.assign({ 'X-Preview-Token': token }, options.headers || {});
    if (options.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      options.body = JSON.stringify(options.json);
    }
    const res = await fetch(path, Object.assign({}, options, { headers }));
    if (!res.ok && res.status !== 409) {
      let text = res.statusText;
      try { text = (await res.json()).error || text; } catch (e) { /* not JSON */ }
      throw new Error(text);
    }
    return res;
  }

  function frameQuery() {
    const q = [`layer=${encodeURIComponent(state.layer)}`];
    if (state.frame !== null) q.push(`frame=${state.frame}`);
    return q.join('&');
  }

  function withFrame(body) {
    if (state.frame !== null) body.frame = state.frame;
    body.layer = state.layer;
    return body;
  }

  // A body of a JSON header and bytes: [length, header, bytes].
  function splitHead(buf) {
    const headLength = new DataView(buf).getUint32(0, true);
    const head = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, headLength)));
    return [head, new Uint8Array(buf, 4 + headLength)];
  }

  function say(text, isError = false) {
    const m = $('message');
    m.textContent = text;
    m.classList.toggle('error', isError);
  }

  // ---- frames and renders ---------------------------------------------------

  async function fetchRgba(path) {
    const res = await api(path);
    const w = Number(res.headers.get('X-Width'));
    const h = Number(res.headers.get('X-Height'));
    const bytes = new Uint8ClampedArray(await res.arrayBuffer());
    if (bytes.length !== w * h * 4) throw new Error('the picture arrived incomplete');
    return { w, h, bytes };
  }

  // The frame's stored colours, and what the view asks for on top of them.
  async function loadSource() {
    stats.busy++;
    try {
      const { w, h, bytes } = await fetchRgba(`/api/source?${frameQuery()}`);
      const sizeChanged = w !== state.width || h !== state.height;
      state.width = w;
      state.height = h;
      state.source = bytes;
      state.ids = null;
      state.mask = null;
      if (sizeChanged) state.alpha = null;
      await loadView();
      if (sizeChanged) fit();
    } finally {
      stats.busy--;
    }
  }

  let viewSeq = 0;

  // Fetches the ID view or the exposed or one-channel source when they are
  // asked for; the stored colours need nothing more.
  async function loadView() {
    const seq = ++viewSeq;
    const startedAt = performance.now();
    stats.busy++;
    try {
      if (state.idView && !state.ids) {
        const { bytes } = await fetchRgba(`/api/idview?${frameQuery()}`);
        if (seq !== viewSeq) return;
        state.ids = bytes;
      }
      if (!state.idView && (state.exposure !== 0 || state.channel !== 'rgb')) {
        const { bytes } = await fetchRgba(
          `/api/source?${frameQuery()}&exposure=${state.exposure}&channel=${state.channel}`);
        if (seq !== viewSeq) return;
        state.display = bytes;
      } else {
        state.display = null;
      }
      paintBase();
      if (state.alpha) showResult(state.alpha);
      const shows = state.idView ? 'id' : state.display ? `${state.channel} ${state.exposure}` : 'stored';
      requestAnimationFrame(() => {
        if (seq !== viewSeq) return;
        if (state.idView) {
          stats.idMs.push(performance.now() - startedAt);
          if (stats.idMs.length > 50) stats.idMs.shift();
        }
        panes.source.pane.dataset.shows = shows;
        stats.sourceLoads++;
      });
    } finally {
      stats.busy--;
    }
  }

  // What the source pane shows, and the colour under the result's alpha.
  function baseBytes() {
    if (state.idView && state.ids) return state.ids;
    return state.display || state.source;
  }

  function paintBase() {
    baseCanvas.width = state.width;
    baseCanvas.height = state.height;
    baseCanvas.getContext('2d').putImageData(new ImageData(baseBytes(), state.width, state.height), 0, 0);
    draw();
  }

  let renderController = null;
  let renderSeq = 0;

  // Asks for a render of the current keys; a newer call makes an older one
  // moot, here and on the server.
  async function render(startedAt = performance.now()) {
    if (renderController) renderController.abort();
    const controller = new AbortController();
    renderController = controller;
    const seq = ++renderSeq;
    stats.busy++;
    try {
      const res = await api('/api/render', {
        method: 'POST',
        signal: controller.signal,
        json: withFrame({ keys: state.keys.map((k) => k.value), enabled: state.enabled }),
      });
      if (res.status === 409 || seq !== renderSeq) return;
      const buf = await res.arrayBuffer();
      if (seq !== renderSeq) return;
      const [head, alpha] = splitHead(buf);
      if (head.width !== state.width || head.height !== state.height ||
          alpha.length !== state.width * state.height) {
        throw new Error('the result does not match the source');
      }
      showResult(alpha);
      head.keys.forEach((k, i) => {
        if (state.keys[i] && state.keys[i].value === k.value) {
          state.keys[i].kept = k.kept;
          state.keys[i].near = k.near_miss;
        }
      });
      state.command = head.command;
      $('command').value = head.command;
      const pixels = state.width * state.height;
      $('totals').textContent =
        `kept ${head.kept.toLocaleString('en')} of ${pixels.toLocaleString('en')} pixels, ` +
        `cleared ${head.cleared.toLocaleString('en')}; the module took ${head.render_ms.toFixed(1)} ms`;
      $('totals').dataset.kept = head.kept;
      renderKeys();
      refreshMask();
      // Counted once the frame with the result has been painted.
      requestAnimationFrame(() => {
        stats.timings.push(performance.now() - startedAt);
        if (stats.timings.length > 50) stats.timings.shift();
        stats.renders++;
        stats.lastRenderAt = performance.now();
      });
    } catch (e) {
      if (e.name !== 'AbortError') say(e.message, true);
    } finally {
      stats.busy--;
      if (renderController === controller) renderController = null;
    }
  }

  // The result is the source's colour with the module's alpha: the module
  // never changes colour channels, so only its alpha travels. It is drawn in
  // the colours the source pane shows (ID view, exposure, channel).
  function showResult(alpha) {
    state.alpha = alpha;
    const out = new Uint8ClampedArray(baseBytes());
    for (let i = 0, j = 3; i < alpha.length; i++, j += 4) out[j] = alpha[i];
    resultCanvas.width = state.width;
    resultCanvas.height = state.height;
    resultCanvas.getContext('2d').putImageData(new ImageData(out, state.width, state.height), 0, 0);
    alphaStale = true;
    draw();
  }

  function alphaImage() {
    if (alphaStale && state.alpha) {
      const a = state.alpha;
      const out = new Uint8ClampedArray(a.length * 4);
      for (let i = 0, j = 0; i < a.length; i++, j += 4) {
        out[j] = out[j + 1] = out[j + 2] = a[i];
        out[j + 3] = 255;
      }
      alphaCanvas.width = state.width;
      alphaCanvas.height = state.height;
      alphaCanvas.getContext('2d').putImageData(new ImageData(out, state.width, state.height), 0, 0);
      alphaStale = false;
    }
    return alphaCanvas;
  }

  // ---- keys -----------------------------------------------------------------

  // Adds colours (paste-ready values from the server) to the end of the list,
  // as many as fit; says what did not. `note` is said along with it.
  function addKeys(values, startedAt, note = '') {
    const max = state.info.max_keys;
    const known = new Set(state.keys.flatMap((k) => (k.canonical ? [k.value, k.canonical] : [k.value])));
    const fresh = values.filter((v) => !known.has(v.value) && !(v.canonical && known.has(v.canonical)));
    const tail = note ? `; ${note}` : '';
    if (fresh.length === 0) {
      say((values.length === 1 ? `${values[0].value} is already a key` : 'every colour there is already a key') + tail);
      return;
    }
    const room = max - state.keys.length;
    const taken = fresh.slice(0, Math.max(0, room));
    const followAll = state.enabled === state.keys.length;
    for (const v of taken) state.keys.push({ value: v.value, canonical: v.canonical, kept: null, near: null });
    if (followAll) state.enabled = state.keys.length;
    if (taken.length < fresh.length) {
      say(`${max} keys is the most: ${fresh.length - taken.length} of ${fresh.length} new colours ` +
          `were not added${tail}`, true);
    } else {
      say((taken.length === 1 ? `added ${taken[0].value}` : `added ${taken.length} colours`) + tail);
    }
    if (taken.length > 0) {
      renderKeys();
      render(startedAt);
    }
  }

  function removeKey(index) {
    const [gone] = state.keys.splice(index, 1);
    if (index < state.enabled) state.enabled--;
    state.enabled = Math.min(state.enabled, state.keys.length);
    if (state.selected === index) state.selected = null;
    else if (state.selected !== null && state.selected > index) state.selected--;
    state.hovered = null;
    say(`removed ${gone.value}`);
    renderKeys();
    render();
  }

  // Moves a key to another place in the list: the list's order is the
  // Color[n] order, and the enabled count enables the first ones.
  function moveKey(from, to) {
    if (to < 0 || to >= state.keys.length || to === from) return;
    const [k] = state.keys.splice(from, 1);
    state.keys.splice(to, 0, k);
    if (state.selected === from) state.selected = to;
    state.hovered = null;
    say(`${k.value} is now key ${to + 1}`);
    renderKeys();
    render();
  }

  // A typed key, read by the server as --key reads it: {value, canonical}
  // or an Error with the command's message.
  async function readKey(text) {
    const res = await api('/api/key', { method: 'POST', json: { text } });
    return res.json();
  }

  async function addTyped(e) {
    e.preventDefault();
    const box = $('key-text');
    const startedAt = performance.now();
    try {
      const k = await readKey(box.value);
      box.removeAttribute('aria-invalid');
      box.value = '';
      addKeys([k], startedAt, k.warnings.join('; '));
    } catch (err) {
      box.setAttribute('aria-invalid', 'true');
      say(err.message, true);
    }
  }

  function editKey(index, li) {
    const k = state.keys[index];
    const input = document.createElement('input');
    input.className = 'edit';
    input.value = k.value;
    input.setAttribute('aria-label', `Edit key ${index + 1}`);
    input.spellcheck = false;
    const code = li.querySelector('.value');
    code.replaceWith(input);
    input.focus();
    input.select();
    let done = false;
    const finish = async (keep) => {
      if (done) return;
      done = true;
      if (!keep || input.value === k.value) {
        renderKeys();
        return;
      }
      try {
        const typed = await readKey(input.value);
        if (state.keys.some((o, i) => i !== index &&
                             (o.value === typed.value || (o.canonical && o.canonical === typed.canonical)))) {
          say(`${typed.value} is already a key`, true);
          renderKeys();
          return;
        }
        state.keys[index] = { value: typed.value, canonical: typed.canonical, kept: null, near: null };
        say([`key ${index + 1} is now ${typed.value}`, ...typed.warnings].join('; '));
        renderKeys();
        render();
      } catch (err) {
        done = false;
        input.setAttribute('aria-invalid', 'true');
        say(err.message, true);
      }
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
    });
    input.addEventListener('blur', () => finish(false));
  }

  // The swatch colour of a paste-ready value, for display only.
  function cssColour(value) {
    let c;
    if (value.startsWith('#')) {
      const h = value.slice(1);
      const d = h.length >= 12 ? 4 : 2;
      const top = d === 4 ? 65535 : 255;
      c = [0, 1, 2, 3].map((i) => (i * d < h.length ? parseInt(h.slice(i * d, i * d + d), 16) / top : 1));
    } else {
      c = value.split(',').map(Number);
      if (c.length === 3) c.push(1);
    }
    const to8 = (v) => Math.round(Math.min(1, Math.max(0, v)) * 255);
    return `rgba(${to8(c[0])}, ${to8(c[1])}, ${to8(c[2])}, ${Math.min(1, Math.max(0, c[3]))})`;
  }

  function count(n) {
    return n === null || n === undefined ? '…' : n.toLocaleString('en');
  }

  // The value with a break allowed after each comma and none inside a number.
  function valueNode(value) {
    const code = document.createElement('code');
    code.className = 'value';
    value.split(',').forEach((part, i, all) => {
      const num = document.createElement('span');
      num.className = 'num';
      num.textContent = part + (i < all.length - 1 ? ',' : '');
      code.appendChild(num);
      if (i < all.length - 1) code.appendChild(document.createElement('wbr'));
    });
    return code;
  }

  function button(text, label, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.title = label;
    b.setAttribute('aria-label', label);
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      onClick();
    });
    return b;
  }

  let dragFrom = null;

  function renderKeys() {
    const list = $('keys');
    list.textContent = '';
    state.keys.forEach((k, i) => {
      const li = document.createElement('li');
      li.dataset.value = k.value;
      li.dataset.index = String(i);
      li.classList.toggle('off', i >= state.enabled);
      li.classList.toggle('selected', state.selected === i);
      li.classList.toggle('none', k.kept === 0);
      li.draggable = true;
      li.title = 'Hover or click to show the pixels this key keeps; drag to reorder; double-click to edit';
      const sw = document.createElement('span');
      sw.className = 'swatch';
      const fill = document.createElement('span');
      fill.style.backgroundColor = cssColour(k.value);
      sw.appendChild(fill);
      const value = valueNode(k.value);
      value.title = 'Paste-ready: --key ' + k.value;
      const kept = document.createElement('span');
      kept.className = 'kept';
      kept.textContent = k.kept === 0 ? 'keeps nothing' : count(k.kept);
      kept.title = i < state.enabled ? 'pixels this key keeps' : 'pixels it would keep (not enabled)';
      if (k.kept !== null) kept.dataset.count = k.kept;
      const near = document.createElement('span');
      near.className = 'near';
      near.textContent = k.near === null && k.kept !== null ? 'near: n/a' : `near ${count(k.near)}`;
      near.title = 'pixels within a few levels that this key does not keep';
      if (k.near !== null) near.dataset.count = k.near;
      near.classList.toggle('warn', k.kept === 0 && k.near > 0);
      const tools = document.createElement('span');
      tools.className = 'tools';
      const up = button('↑', `move ${k.value} up`, () => moveKey(i, i - 1));
      up.className = 'up';
      up.disabled = i === 0;
      const down = button('↓', `move ${k.value} down`, () => moveKey(i, i + 1));
      down.className = 'down';
      down.disabled = i === state.keys.length - 1;
      const edit = button('✎', `edit ${k.value}`, () => editKey(i, li));
      edit.className = 'edit-key';
      const rm = button('×', `remove ${k.value}`, () => removeKey(i));
      rm.className = 'remove';
      tools.append(up, down, edit, rm);
      li.append(sw, value, kept, near, tools);
      li.addEventListener('mouseenter', () => { state.hovered = i; refreshMask(); });
      li.addEventListener('mouseleave', () => { state.hovered = null; refreshMask(); });
      li.addEventListener('click', () => selectKey(state.selected === i ? null : i));
      value.addEventListener('dblclick', () => editKey(i, li));
      li.addEventListener('dragstart', (e) => {
        dragFrom = i;
        li.classList.add('dragging');
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', k.value);
      });
      li.addEventListener('dragend', () => { dragFrom = null; li.classList.remove('dragging'); });
      li.addEventListener('dragover', (e) => { if (dragFrom !== null) e.preventDefault(); });
      li.addEventListener('drop', (e) => {
        e.preventDefault();
        if (dragFrom !== null) moveKey(dragFrom, i);
      });
      list.appendChild(li);
    });
    const slider = $('enabled');
    slider.max = String(state.keys.length);
    slider.value = String(state.enabled);
    $('enabled-label').textContent = `${state.enabled} of ${state.keys.length}`;
    $('no-keys').hidden = state.keys.length > 0;
  }

  function selectKey(index) {
    state.selected = index;
    for (const li of $('keys').children) li.classList.toggle('selected', Number(li.dataset.index) === index);
    refreshMask();
  }

  let maskSeq = 0;

  // Shows the pixels of the hovered key, else of the selected one: fetched
  // from the server, which applies the module's rule to the stored values.
  async function refreshMask() {
    const index = state.hovered !== null ? state.hovered : state.selected;
    const k = index === null ? null : state.keys[index];
    const seq = ++maskSeq;
    const caption = $('caption-source');
    if (!k) {
      state.mask = null;
      delete caption.dataset.highlight;
      delete caption.dataset.highlightKept;
      caption.textContent = 'Source: click to add a key; shift-drag adds every colour in a box';
      draw();
      return;
    }
    if (state.mask && state.mask.value === k.value && state.mask.frame === state.frame &&
        state.mask.layer === state.layer) {
      return;
    }
    stats.busy++;
    try {
      const res = await api('/api/keymask', { method: 'POST', json: withFrame({ key: k.value }) });
      const buf = await res.arrayBuffer();
      if (seq !== maskSeq) return;
      const [head, bytes] = splitHead(buf);
      if (bytes.length !== state.width * state.height) throw new Error('the key\'s pixels do not match the source');
      state.mask = { value: k.value, kept: head.kept, frame: state.frame, layer: state.layer };
      const out = new Uint8ClampedArray(bytes.length * 4);
      // Pixels the key does not keep are darkened; those it keeps stay as they are.
      for (let i = 0, j = 0; i < bytes.length; i++, j += 4) out[j + 3] = bytes[i] ? 0 : 190;
      maskCanvas.width = state.width;
      maskCanvas.height = state.height;
      maskCanvas.getContext('2d').putImageData(new ImageData(out, state.width, state.height), 0, 0);
      caption.textContent = head.kept === 0
        ? `key ${index + 1} (${k.value}) keeps nothing in this frame`
        : `key ${index + 1} (${k.value}) keeps ${head.kept.toLocaleString('en')} pixels, shown undimmed`;
      caption.dataset.highlight = k.value;
      caption.dataset.highlightKept = String(head.kept);
      draw();
    } catch (e) {
      say(e.message, true);
    } finally {
      stats.busy--;
    }
  }

  // ---- drawing and the view -------------------------------------------------

  const panes = {
    source: { pane: $('pane-source'), canvas: $('canvas-source') },
    result: { pane: $('pane-result'), canvas: $('canvas-result') },
  };

  function layout() {
    const v = state.view;
    panes.source.pane.hidden = !(v === 'side' || v === 'side-alpha' || v === 'source');
    panes.result.pane.hidden = v === 'source';
    $('caption-result').textContent = v === 'side-alpha' || v === 'alpha' ? 'Alpha of the result' : 'Result';
    draw();
  }

  function paneImage(name) {
    if (name === 'source') return baseCanvas;
    return state.view === 'side-alpha' || state.view === 'alpha' ? alphaImage() : resultCanvas;
  }

  function draw() {
    for (const name of ['source', 'result']) {
      const { pane, canvas } = panes[name];
      if (pane.hidden) continue;
      const ratio = window.devicePixelRatio || 1;
      const w = Math.max(1, Math.round(pane.clientWidth * ratio));
      const h = Math.max(1, Math.round(pane.clientHeight * ratio));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      const ctx = canvas.getContext('2d');
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, w, h);
      if (!state.source) continue;
      const img = paneImage(name);
      if (name === 'result' && !state.alpha) continue;
      ctx.imageSmoothingEnabled = false;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.drawImage(img, state.panX, state.panY, state.width * state.zoom, state.height * state.zoom);
      if (state.mask && name === 'source') {
        ctx.drawImage(maskCanvas, state.panX, state.panY, state.width * state.zoom, state.height * state.zoom);
      }
      const m = state.marquee;
      if (m && name === 'source') {
        const r = rectOf(m);
        ctx.strokeStyle = '#fff';
        ctx.setLineDash([4, 3]);
        ctx.strokeRect(state.panX + r.x * state.zoom + 0.5, state.panY + r.y * state.zoom + 0.5,
                       r.w * state.zoom - 1, r.h * state.zoom - 1);
      }
    }
    $('zoom-level').textContent = `${Math.round(state.zoom * 1000) / 10}%`;
  }

  function visiblePane() {
    return panes.source.pane.hidden ? panes.result.pane : panes.source.pane;
  }

  function fit() {
    if (!state.width) return;
    const p = visiblePane();
    const z = Math.min(p.clientWidth / state.width, p.clientHeight / state.height);
    state.zoom = z > 0 ? z : 1;
    centre();
  }

  function centre() {
    const p = visiblePane();
    state.panX = (p.clientWidth - state.width * state.zoom) / 2;
    state.panY = (p.clientHeight - state.height * state.zoom) / 2;
    draw();
  }

  function zoomAt(factor, cx, cy) {
    const z = Math.min(64, Math.max(1 / 64, state.zoom * factor));
    state.panX = cx - ((cx - state.panX) * z) / state.zoom;
    state.panY = cy - ((cy - state.panY) * z) / state.zoom;
    state.zoom = z;
    draw();
  }

  // The image pixel under a point of a pane.
  function pixelAt(pane, clientX, clientY) {
    const r = pane.getBoundingClientRect();
    const x = Math.floor((clientX - r.left - state.panX) / state.zoom);
    const y = Math.floor((clientY - r.top - state.panY) / state.zoom);
    return { x, y, inside: x >= 0 && y >= 0 && x < state.width && y < state.height };
  }

  function rectOf(m) {
    const clamp = (v, hi) => Math.min(hi - 1, Math.max(0, v));
    const x0 = clamp(Math.min(m.x0, m.x1), state.width), x1 = clamp(Math.max(m.x0, m.x1), state.width);
    const y0 = clamp(Math.min(m.y0, m.y1), state.height), y1 = clamp(Math.max(m.y0, m.y1), state.height);
    return { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
  }

  // ---- picking --------------------------------------------------------------

  async function pick(x, y, w, h) {
    const startedAt = performance.now();
    try {
      const body = { x, y, w, h };
      if (w * h > 1) body.min_count = state.minCount;
      const res = await api('/api/pick', { method: 'POST', json: withFrame(body) });
      const j = await res.json();
      $('message').dataset.leftOut = String(j.left_out || 0);
      if (j.over) {
        say(j.message, true);
        return;
      }
      if (j.colours.length === 0) {
        say(j.message ? `nothing added: ${j.message}` : 'nothing added', true);
        return;
      }
      addKeys(j.colours.map((c) => ({ value: c.value })), startedAt, j.message || '');
    } catch (e) {
      say(e.message, true);
    }
  }

  let hoverBusy = false;
  let hoverNext = null;

  async function hover(pt, paneName) {
    if (!pt.inside) {
      $('readout').textContent = 'Point at the image for a pixel\'s value';
      return;
    }
    if (hoverBusy) {
      hoverNext = [pt, paneName];
      return;
    }
    hoverBusy = true;
    try {
      const q = frameQuery();
      const res = await api(`/api/pixel?${q ? q + '&' : ''}x=${pt.x}&y=${pt.y}`);
      const j = await res.json();
      let line = `x ${j.x}, y ${j.y}: ${j.value === null ? 'not a finite colour' : j.value}`;
      if (state.alpha) {
        const a = state.alpha[j.y * state.width + j.x];
        const i = (j.y * state.width + j.x) * 4 + 3;
        line += `\nresult alpha ${a} (${a === 0 && state.source[i] !== 0 ? 'cleared' : a === 0 ? 'transparent' : 'kept'})`;
      }
      $('readout').textContent = line;
    } catch (e) {
      $('readout').textContent = e.message;
    } finally {
      hoverBusy = false;
      if (hoverNext) {
        const [p, n] = hoverNext;
        hoverNext = null;
        hover(p, n);
      }
    }
  }

  function attachPointer(name) {
    const { pane } = panes[name];
    let drag = null;
    pane.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const pt = pixelAt(pane, e.clientX, e.clientY);
      drag = { x: e.clientX, y: e.clientY, panX: state.panX, panY: state.panY, moved: false,
               marquee: e.shiftKey && name === 'source', start: pt };
      if (drag.marquee) state.marquee = { x0: pt.x, y0: pt.y, x1: pt.x, y1: pt.y };
    });
    window.addEventListener('mousemove', (e) => {
      if (!drag) return;
      const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (drag.marquee) {
        const pt = pixelAt(pane, e.clientX, e.clientY);
        state.marquee.x1 = pt.x;
        state.marquee.y1 = pt.y;
      } else {
        state.panX = drag.panX + dx;
        state.panY = drag.panY + dy;
      }
      draw();
    });
    window.addEventListener('mouseup', (e) => {
      if (!drag || e.button !== 0) return;
      const d = drag;
      drag = null;
      if (d.marquee) {
        const r = rectOf(state.marquee);
        state.marquee = null;
        draw();
        if (d.start.inside || d.moved) pick(r.x, r.y, r.w, r.h);
        return;
      }
      if (d.moved) return;
      const pt = pixelAt(pane, e.clientX, e.clientY);
      if (!pt.inside) return;
      if (name === 'source') {
        pick(pt.x, pt.y, 1, 1);
      } else {
        say('Keys are picked on the source: the result\'s cleared pixels have lost their alpha');
      }
    });
    pane.addEventListener('mousemove', (e) => hover(pixelAt(pane, e.clientX, e.clientY), name));
    pane.addEventListener('wheel', (e) => {
      e.preventDefault();
      const r = pane.getBoundingClientRect();
      zoomAt(e.deltaY < 0 ? 1.25 : 0.8, e.clientX - r.left, e.clientY - r.top);
    }, { passive: false });
  }

  // ---- buttons --------------------------------------------------------------

  async function save() {
    try {
      const res = await api('/api/save', {
        method: 'POST',
        json: { keys: state.keys.map((k) => k.value), enabled: state.enabled, layer: state.layer },
      });
      const j = await res.json();
      say(`saved ${j.path}`);
    } catch (e) {
      say(e.message, true);
    }
  }

  async function copyCommand() {
    const text = state.command;
    try {
      await navigator.clipboard.writeText(text);
      say('command copied');
    } catch (e) {
      const box = $('command');
      box.focus();
      box.select();
      say(document.execCommand('copy') ? 'command copied' : 'select the command below and copy it',
          false);
    }
  }

  function wire() {
    attachPointer('source');
    attachPointer('result');
    $('view').addEventListener('change', (e) => {
      state.view = e.target.value;
      layout();
    });
    $('toggle').addEventListener('click', toggle);
    $('zoom-in').addEventListener('click', () => zoomCentre(1.25));
    $('zoom-out').addEventListener('click', () => zoomCentre(0.8));
    $('fit').addEventListener('click', fit);
    $('actual').addEventListener('click', () => {
      state.zoom = 1;
      centre();
    });
    $('enabled').addEventListener('input', (e) => {
      state.enabled = Number(e.target.value);
      renderKeys();
      render();
    });
    $('frame').addEventListener('input', (e) => {
      state.frame = Number(e.target.value);
      $('frame-label').textContent = String(state.frame);
      reload();
    });
    $('layer').addEventListener('change', (e) => {
      state.layer = e.target.value;
      reload();
    });
    $('idview').addEventListener('change', (e) => setIdView(e.target.checked));
    $('channel').addEventListener('change', (e) => {
      state.channel = e.target.value;
      viewChanged();
    });
    $('exposure').addEventListener('input', (e) => setExposure(Number(e.target.value)));
    $('exposure-reset').addEventListener('click', () => setExposure(0));
    $('min-count').addEventListener('input', (e) => {
      const n = Math.floor(Number(e.target.value));
      if (n >= 1) state.minCount = n;
    });
    $('add-key-form').addEventListener('submit', addTyped);
    $('save').addEventListener('click', save);
    $('copy').addEventListener('click', copyCommand);
    window.addEventListener('resize', draw);
    window.addEventListener('keydown', (e) => {
      if (e.target instanceof HTMLInputElement && e.target.type !== 'range' && e.target.type !== 'checkbox') return;
      if (e.target instanceof HTMLTextAreaElement || e.target instanceof HTMLSelectElement) return;
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === 't' || e.key === 'T') toggle();
      else if (e.key === 'i' || e.key === 'I') setIdView(!state.idView);
      else if (e.key === 'c' || e.key === 'C') {
        const order = ['rgb', 'r', 'g', 'b', 'a'];
        state.channel = order[(order.indexOf(state.channel) + 1) % order.length];
        viewChanged();
      } else if (e.key === '[') setExposure(state.exposure - 0.5);
      else if (e.key === ']') setExposure(state.exposure + 0.5);
      else if (e.key === 'e' || e.key === 'E') setExposure(0);
      else if (e.key === 'k' || e.key === 'K') {
        e.preventDefault();
        $('key-text').focus();
      } else if ((e.key === 'Delete' || e.key === 'Backspace') && state.selected !== null) removeKey(state.selected);
      else if (e.key === 'Escape') selectKey(null);
      else if ((e.key === ',' || e.key === '.') && state.frame !== null) {
        const f = $('frame');
        const next = Math.min(Number(f.max), Math.max(Number(f.min), state.frame + (e.key === '.' ? 1 : -1)));
        if (next !== state.frame) {
          f.value = String(next);
          f.dispatchEvent(new Event('input'));
        }
      }
      else if (e.key === '+' || e.key === '=') zoomCentre(1.25);
      else if (e.key === '-') zoomCentre(0.8);
      else if (e.key === '0') fit();
      else if (e.key === '1') {
        state.zoom = 1;
        centre();
      }
    });
  }

  // A new frame or layer: its source, then its result.
  async function reload() {
    try {
      await loadSource();
      await render();
    } catch (err) {
      say(err.message, true);
    }
  }

  async function viewChanged() {
    $('channel').value = state.channel;
    $('exposure').value = String(state.exposure);
    $('exposure-label').textContent = `${state.exposure > 0 ? '+' : ''}${state.exposure} stops`;
    $('idview').checked = state.idView;
    try {
      await loadView();
    } catch (err) {
      say(err.message, true);
    }
  }

  function setIdView(on) {
    state.idView = on;
    viewChanged();
  }

  function setExposure(stops) {
    state.exposure = Math.min(10, Math.max(-10, stops));
    viewChanged();
  }

  function zoomCentre(f) {
    const p = visiblePane();
    zoomAt(f, p.clientWidth / 2, p.clientHeight / 2);
  }

  function toggle() {
    state.view = state.view === 'source' ? 'result' : 'source';
    $('view').value = state.view;
    layout();
  }

  async function start() {
    wire();
    try {
      const res = await api('/api/state');
      const info = await res.json();
      state.info = info;
      document.title = `pfhost preview: ${info.input}`;
      const name = info.input.split('/').pop();
      const layer = info.layer && info.layers.length <= 1 ? `, layer ${info.layer}` : '';
      $('title').textContent = `${name} (${info.width}×${info.height}, ${info.depth}-bit${layer})`;
      $('title').title = info.input;
      state.layer = info.layer;
      if (info.layers.length > 1) {
        const menu = $('layer');
        for (const name of info.layers) {
          const o = document.createElement('option');
          o.value = name;
          o.textContent = name === '' ? '(base: R, G, B, A)' : name;
          menu.appendChild(o);
        }
        menu.value = info.layer;
        $('layer-box').hidden = false;
      }
      state.minCount = Number($('min-count').value);
      if (info.frames) {
        state.frame = info.frames.first;
        const f = $('frame');
        f.min = String(info.frames.first);
        f.max = String(info.frames.last);
        f.value = String(info.frames.first);
        $('frame-label').textContent = String(info.frames.first);
        $('frame-box').hidden = false;
      }
      if (info.save_project === null) {
        $('save').disabled = true;
        $('save').title = 'Start pfhost preview with --save-project FILE to save';
      } else {
        $('save').title = `Writes ${info.save_project}`;
      }
      state.keys = info.keys.map((v) => ({ value: v, canonical: v, kept: null, near: null }));
      state.enabled = info.enabled;
      renderKeys();
      layout();
      await loadSource();
      await render();
      // After the first render's own frame callback, so that a test that
      // waits for `ready` and then counts renders starts from that one.
      requestAnimationFrame(() => { stats.ready = true; });
    } catch (e) {
      say(e.message, true);
    }
  }

  start();
})();
