// The window at the sizes people use (900×640, 1,000×700, 1,181×800, 1,290×800 and 1,440×900), in
// both themes, in the real program: the sidebar's labels stay on one line, each of its two sections
// shows at least one whole card (or its whole empty note), the last conversation ends clear of the
// splitter's grip, nothing of the page draws over the open files dialog, and the document viewer
// with a PDF invoice's table open is no wider than itself on any of its tabs.
// Screenshots go to $TESSARY_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { startApp, tempHome } from '../harness/index.js';
import { addFolder, click } from './program.js';
import { decodePng } from './png.js';

const SLOW = 60000;
const SIZES = [
  [900, 640],
  [1000, 700],
  [1181, 800],
  [1290, 800],
  [1440, 900],
];
const THEMES = ['light', 'dark'];
const INVOICE = resolve(import.meta.dirname, '../../fixtures/extractor/fattura.pdf');
// Four folders: the knowledge list scrolls at every size.
const FOLDERS = [
  ['Fatture', { 'fattura.pdf': null, 'nota.txt': 'Fattura di marzo.' }],
  ['Contratti 2024', { 'fornitura.txt': 'Contratto di fornitura.' }],
  ['Verbali', { 'riunione.txt': 'Verbale della riunione.' }],
  ['Preventivi', { 'offerta.txt': 'Offerta per il cliente.' }],
];

const SHOTS = process.env.TESSARY_E2E_SHOTS || null;
async function shot(app, name) {
  if (!SHOTS) return;
  await mkdir(SHOTS, { recursive: true });
  await app.screenshot(join(SHOTS, name));
}

// Every size in both themes: `check(theme, width, height)` runs with the window at that size.
async function atEverySize(app, check) {
  for (const theme of THEMES) {
    await app.run((t) => (window.tessaryApp.theme.applyTheme(t), true), theme);
    for (const [width, height] of SIZES) {
      await app.setWindowSize(width, height);
      await app.waitReady(`() => innerWidth === ${width} && innerHeight === ${height}`, SLOW);
      // The right panel slides in or out as the window crosses 1,180 pixels.
      await app.run(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => r(true)), 300)));
      await check(theme, width, height);
    }
  }
}

// In the page: what is wrong with the sidebar, one text per fault. Labels: one line each, inside
// the sidebar (or their card). Sections: the first card of each list, or the empty note, whole
// within what its section shows. The history list, at its top and at its end, stops 8 pixels or
// more above the splitter's grip: no conversation, whole or cut by the list's edge, reaches it.
function sidebarFaults() {
  const faults = [];
  const $ = (id) => document.getElementById(id);
  const box = (n) => n.getBoundingClientRect();
  const textRects = (n) => {
    const range = document.createRange();
    range.selectNodeContents(n);
    return [...range.getClientRects()].filter((r) => r.width > 0);
  };
  const sidebar = $('chatSidebar');
  const side = { left: box(sidebar).left, right: box(sidebar).left + sidebar.clientWidth };
  const labels = [
    '#systemMeta', '.brand-name', '#newChat', '#historyHeading', '#knowledgeHeading', '#addKnowledgeBtn',
    '#activeSpaceBtn > span', '.badge-local', '#feedbackLink', '.sidebar-tools button', '.history-day',
    '.history-title time', '#historyEmpty', '#knowledgeList .knowledge-meta',
  ];
  for (const selector of labels) {
    for (const n of document.querySelectorAll(selector)) {
      if (!n.getClientRects().length) continue;
      const name = `"${n.textContent.trim()}"`;
      const rects = textRects(n);
      if (new Set(rects.map((r) => Math.round(r.top))).size !== 1) faults.push(name + ' wraps');
      const within = n.closest('.knowledge-item') ? box(n.closest('.knowledge-item')) : side;
      if (rects.some((r) => r.left < within.left - 0.5 || r.right > within.right + 0.5)) faults.push(name + ' is cut at the side');
    }
  }
  // Whole: within every box that clips it.
  const whole = (n, clips) => clips.every((c) => box(n).top >= box(c).top - 0.5 && box(n).bottom <= box(c).bottom + 0.5);
  const sections = [
    ['sidebarHistory', 'historyList', '.history-item', '#historyEmpty'],
    ['sidebarKnowledge', 'knowledgeList', '.knowledge-item', '#knowledgeEmpty p'],
  ];
  for (const [sectionId, listId, item, empty] of sections) {
    const [section, list] = [$(sectionId), $(listId)];
    list.scrollTop = 0;
    const first = list.querySelector(item);
    if (first && !whole(first, [list, section])) faults.push(sectionId + ' shows no whole card');
    if (first) continue;
    for (const n of document.querySelectorAll(empty)) {
      if (!whole(n, list.contains(n) ? [list, section] : [section])) faults.push(`"${n.textContent}" is cut`);
    }
  }
  const history = $('historyList');
  const splitter = $('sidebarSplitter');
  const grip = box(splitter).top + parseFloat(getComputedStyle(splitter, '::after').top);
  for (const end of [false, true]) {
    history.scrollTop = end ? history.scrollHeight : 0;
    const items = [...history.querySelectorAll('.history-item')];
    const shown = items.filter((n) => box(n).top < Math.min(box(history).bottom, box($('sidebarHistory')).bottom));
    const bottom = Math.min(box(history).bottom, box($('sidebarHistory')).bottom, shown.length ? box(shown.at(-1)).bottom : Infinity);
    if (shown.length && grip - bottom < 8) {
      faults.push(`the conversations end ${(grip - bottom).toFixed(1)} px above the splitter's grip` + (end ? ' (list at its end)' : ''));
    }
  }
  history.scrollTop = 0;
  return faults;
}

// In the page: what is wrong with the open viewer: a sideways scroll of the viewer or its panels,
// or an element whose visible part reaches past the viewer's sides, or, inside the panels, into
// their side padding (a table grid scrolls in its own box).
function viewerFaults() {
  const faults = [];
  const viewer = document.getElementById('docViewer');
  const panels = document.getElementById('dvPanels');
  for (const n of [viewer, panels]) {
    if (n.scrollWidth > n.clientWidth) faults.push(`#${n.id} is ${n.scrollWidth} px wide in ${n.clientWidth}`);
    n.scrollLeft = 40;
    if (n.scrollLeft !== 0) faults.push(`#${n.id} scrolls ${n.scrollLeft} px sideways`);
    n.scrollLeft = 0;
  }
  const inner = (n) => {
    const left = n.getBoundingClientRect().left + n.clientLeft;
    return { left, right: left + n.clientWidth };
  };
  const style = getComputedStyle(panels);
  const content = {
    left: inner(panels).left + parseFloat(style.paddingLeft),
    right: inner(panels).right - parseFloat(style.paddingRight),
  };
  for (const n of viewer.querySelectorAll('*')) {
    if (n === panels || !n.getClientRects().length || n.parentElement.closest('.dv-grid-scroll')) continue;
    let { left, right } = n.getBoundingClientRect();
    for (let a = n.parentElement; a !== panels && a !== viewer; a = a.parentElement) {
      if (getComputedStyle(a).overflowX === 'visible') continue;
      left = Math.max(left, inner(a).left);
      right = Math.min(right, inner(a).right);
    }
    const bounds = panels.contains(n) ? content : inner(viewer);
    if (left < bounds.left - 0.5 || right > bounds.right + 0.5) {
      const name = n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + (typeof n.className === 'string' && n.className ? '.' + n.className : '');
      faults.push(`${name} spans ${Math.round(left)}–${Math.round(right)} in ${Math.round(bounds.left)}–${Math.round(bounds.right)}`);
    }
  }
  return faults;
}

// Pixels of `a` and `b` (two pictures of one dialog) that differ, leaving out the square of each
// rounded corner, where the page behind the dialog shows. A repaint of other extent may shade the
// edges of the dialog's own rounded boxes a few levels apart: only a difference of more than 16
// levels in one colour counts.
function differentPixels(a, b, radius) {
  const pa = decodePng(a);
  const pb = decodePng(b);
  assert.deepEqual([pb.width, pb.height], [pa.width, pa.height]);
  const differ = [];
  for (let y = 0; y < pa.height; y++) {
    for (let x = 0; x < pa.width; x++) {
      const corner = (x < radius || x >= pa.width - radius) && (y < radius || y >= pa.height - radius);
      if (!corner && pa.pixel(x, y).some((v, i) => Math.abs(v - pb.pixel(x, y)[i]) > 16)) differ.push([x, y]);
    }
  }
  return differ;
}

async function addConversations(app) {
  await app.run(() => {
    const app = window.tessaryApp;
    const hour = 3600 * 1000;
    const titles = ['Scadenze del contratto di fornitura', 'Totale della fattura di marzo', 'Verbale della riunione di lunedì',
      'Confronto tra i preventivi', 'Penali per ritardo nella consegna', 'Importi IVA esclusa', 'Clienti con saldo aperto', 'Riepilogo del trimestre'];
    app.state.conversations = titles.map((title, i) => ({
      id: 'chat-e2e-' + i,
      title,
      preview: 'Domanda su ' + title.toLowerCase(),
      updatedAt: Date.now() - i * 9 * hour,
      messages: [{ role: 'user', text: title, timestamp: Date.now() - i * 9 * hour }],
    }));
    // The oldest is the open one: the last item of the list is the one drawn raised. It is long
    // enough to scroll.
    const last = app.state.conversations[7];
    for (let i = 0; i < 12; i++) {
      last.messages.push({ role: 'user', text: 'Domanda ' + i, timestamp: last.updatedAt });
      last.messages.push({ role: 'assistant', text: 'Risposta con i dati del trimestre. '.repeat(12), status: 'complete', timestamp: last.updatedAt });
    }
    app.state.activeId = last.id;
    app.history.draw();
    app.conversationView.draw();
    return true;
  });
}

describe('the window at the sizes people use', () => {
  let home, app;
  before(async () => {
    home = await tempHome('tessary-window-');
    for (const [name, files] of FOLDERS) {
      const folder = join(home.files, name);
      await mkdir(folder, { recursive: true });
      for (const [file, text] of Object.entries(files)) {
        if (text === null) await copyFile(INVOICE, join(folder, file));
        else await writeFile(join(folder, file), text);
      }
    }
    app = await startApp({ home, timeoutMs: SLOW });
    await app.waitReady(() => document.documentElement.dataset.ready === 'true', SLOW);
  });
  after(async () => {
    await app?.quit();
    await home?.remove();
  });

  test('before anything is added: labels on one line, both empty notes whole', { timeout: 3 * SLOW }, async () => {
    await atEverySize(app, async (theme, width, height) => {
      assert.deepEqual(await app.run(sidebarFaults), [], `${theme} ${width}×${height}`);
      await shot(app, `window-empty-${theme}-${width}x${height}.png`);
    });
  });

  test('with folders and conversations: labels on one line, a whole card in each section', { timeout: 5 * SLOW }, async () => {
    for (const [name, files] of FOLDERS) await addFolder(app, join(home.files, name), Object.keys(files).length, SLOW);
    await addConversations(app);
    await atEverySize(app, async (theme, width, height) => {
      assert.deepEqual(await app.run(sidebarFaults), [], `${theme} ${width}×${height}`);
      await shot(app, `window-sidebar-${theme}-${width}x${height}.png`);
    });
  });

  test('nothing of the page draws over the open files dialog', { timeout: 5 * SLOW }, async () => {
    await atEverySize(app, async (theme, width, height) => {
      // The lists and the conversation scrolled half-way, as by a person: their scrollbars show, in
      // the middle of their height.
      await app.run(() => {
        for (const id of ['historyList', 'knowledgeList', 'chatScroll']) {
          const n = document.getElementById(id);
          n.scrollTop = (n.scrollHeight - n.clientHeight) / 2;
        }
        return true;
      });
      await click(app, '#knowledgeList .knowledge-item button[title="Vedi file indicizzati"]');
      await app.waitReady(() => document.getElementById('knowledgeFilesModal').open, SLOW);
      const withPage = await app.elementScreenshot('#knowledgeFilesModal');
      await shot(app, `window-dialog-${theme}-${width}x${height}.png`);
      await app.run(() => (document.getElementById('chatApp').style.visibility = 'hidden', true));
      const withoutPage = await app.elementScreenshot('#knowledgeFilesModal');
      const radius = await app.run(() => parseFloat(getComputedStyle(document.getElementById('knowledgeFilesModal')).borderTopLeftRadius));
      await app.run(() => (document.getElementById('chatApp').style.visibility = '', true));
      await click(app, '#closeKnowledgeFiles');
      await app.waitReady(() => !document.getElementById('knowledgeFilesModal').open, SLOW);
      const differ = differentPixels(withPage, withoutPage, Math.ceil(radius));
      if (SHOTS && differ.length) {
        await writeFile(join(SHOTS, `window-dialog-${theme}-${width}x${height}-with-page.png`), withPage);
        await writeFile(join(SHOTS, `window-dialog-${theme}-${width}x${height}-without-page.png`), withoutPage);
      }
      assert.deepEqual(differ.slice(0, 5), [], `${theme} ${width}×${height}: ${differ.length} pixels of the dialog change with the page behind it`);
    });
  });

  test('the viewer with a PDF table open has no sideways scroll on any tab', { timeout: 5 * SLOW }, async () => {
    await app.run(() => {
      [...document.querySelectorAll('#knowledgeList .knowledge-item')].find((n) => n.textContent.includes('Fatture')).querySelector('button[title="Vedi file indicizzati"]').click();
      return true;
    });
    await app.waitReady(() => document.getElementById('knowledgeFilesModal').open, SLOW);
    await app.run(() => ([...document.querySelectorAll('#knowledgeFilesBody .k-file')].find((b) => b.textContent.includes('fattura.pdf')).click(), true));
    await app.waitReady(() => !document.getElementById('docViewer').hidden && document.getElementById('dvTitle').textContent === 'fattura.pdf', SLOW);
    assert.ok(await app.run(() => !!document.querySelector('#dvEvidence .dv-grid')), 'the invoice opens on its table');
    await atEverySize(app, async (theme, width, height) => {
      const tabs = await app.run(() => [...document.querySelectorAll('#dvEvidenceTabs [role=tab]')].map((t) => t.id));
      assert.equal(tabs.length, 4);
      for (const tab of tabs) {
        await click(app, '#' + tab);
        if (tab === 'dvTab-text') {
          await app.waitReady(() => !!document.querySelector('#dvPdf img, #dvPdf .dv-pdf-error'), SLOW);
          await app.run(() => document.querySelector('#dvPdf img')?.decode().then(() => true) ?? true);
        }
        assert.deepEqual(await app.run(viewerFaults), [], `${theme} ${width}×${height}, ${tab}`);
      }
      // No empty bar stands above the viewer: the panel's top bar shows only with a control in it.
      const emptyBar = await app.run(() => {
        const bar = document.querySelector('#chatInspector .inspector-top');
        const shown = (n) => n.getBoundingClientRect().height > 0;
        return shown(bar) && ![...bar.children].some(shown);
      });
      assert.equal(emptyBar, false, `${theme} ${width}×${height}: an empty bar above the viewer`);
      await click(app, '#dvTab-evidence');
      await shot(app, `window-viewer-${theme}-${width}x${height}.png`);
    });
  });
});
