// The document viewer of the right-hand panel: one indexed document with its title and badges, its
// index text with the cited passage marked, and up to four tabs: "Evidenza" (the grid of a table,
// 40 rows a page, whose cells can be selected), "Testo fonte" (the index text, under a preview of
// the original PDF page where there is one), "Struttura" (facts about the table and the selected
// cell) and "Analisi AI" (the review panel). It reads the Document Store and never changes it.
// Document texts reach the page as text nodes only.
import { $, el, clear } from '../dom.js';
import { findHighlight, rangePieces } from '../../knowledge/highlight.js';
import {
  GRID_PAGE_ROWS,
  NO_PAGE,
  cellAnalysisSelection,
  cellCoordinates,
  columnName,
  gridPage,
  isValidPdfPreview,
  locateCell,
  pdfPageTarget,
  regionPercent,
  structuredFacts,
} from '../../knowledge/provenance.js';
import {
  findMarkdownTables,
  markdownAnalysisSelection,
  markdownColumnLabel,
  markdownFacts,
  markdownSelection,
} from '../../knowledge/markdown-tables.js';
import { createTabs } from './tabs.js';
import { createAnalysis } from './analysis-panel.js';
import './viewer.css';

export const NOT_AVAILABLE = 'Documento non disponibile';

// A long text is laid out in blocks that the web view may skip while they are off screen, so that
// a sheet's index text of tens of megabytes does not hold the window when it is shown.
const BLOCK_CHARS = 16384;
const LONG_TEXT = 4 * BLOCK_CHARS;

function textBlocks(text, range) {
  const pieces = rangePieces(text, range);
  const nodes = [];
  let block = el('div', { class: 'doc-block' });
  let size = 0;
  const flush = () => {
    if (block.firstChild) nodes.push(block);
    block = el('div', { class: 'doc-block' });
    size = 0;
  };
  for (const piece of pieces) {
    for (let at = 0; at < piece.text.length; ) {
      let end = Math.min(piece.text.length, at + BLOCK_CHARS - size);
      if (end < piece.text.length) {
        // Blocks end after a line feed where one is near, and never inside a surrogate pair.
        const lf = piece.text.lastIndexOf('\n', end - 1);
        if (lf >= at && end - lf < 2048) end = lf + 1;
        else if (/[\uD800-\uDBFF]/.test(piece.text[end - 1] ?? '')) end--;
      }
      const part = piece.text.slice(at, end);
      block.append(piece.mark ? el('mark', {}, part) : document.createTextNode(part));
      size += part.length;
      at = end;
      if (size >= BLOCK_CHARS) flush();
    }
  }
  flush();
  return nodes;
}

/** `text` in `element` with `range` ({start, end}, or none) in a mark element. */
export function renderMarkedText(element, text, range) {
  clear(element);
  const t = String(text ?? '');
  if (t.length > LONG_TEXT) {
    element.append(...textBlocks(t, range));
    return;
  }
  for (const piece of rangePieces(t, range)) {
    element.append(piece.mark ? el('mark', {}, piece.text) : document.createTextNode(piece.text));
  }
}

/** The text with the first match of the highlight marked. */
export function renderHighlightedText(element, text, highlight) {
  renderMarkedText(element, text, findHighlight(text, highlight));
}

const hasText = (v) => typeof v === 'string' && v.trim() !== '';

export function createDocumentViewer(app) {
  const analysis = createAnalysis(app);
  const root = $('docViewer');
  const panels = $('dvPanels');
  const evidencePanel = el('div', { id: 'dvEvidence', class: 'dv-panel' });
  const pdfPanel = el('div', { id: 'dvPdf', class: 'dv-pdf', hidden: true });
  const textEl = el('div', { id: 'dvText', class: 'doc-text', tabindex: '0', 'aria-label': 'Testo indicizzato' });
  const textPanel = el('div', { id: 'dvSource', class: 'dv-panel' }, pdfPanel, textEl);
  const structurePanel = el('div', { id: 'dvStructure', class: 'dv-panel' });
  const analysisPanel = el('div', { id: 'dvAnalysis', class: 'dv-panel' });
  clear(panels);
  panels.append(evidencePanel, textPanel, structurePanel, analysisPanel);

  // What the current opening does when "Testo fonte" is shown; replaced at every opening.
  let onShowText = () => {};
  let opening = 0;
  let previewSeq = 0;
  let shownPreview = null;

  const tabs = createTabs(
    $('dvEvidenceTabs'),
    [
      { name: 'evidence', label: 'Evidenza', panel: evidencePanel },
      { name: 'text', label: 'Testo fonte', panel: textPanel },
      { name: 'structure', label: 'Struttura', panel: structurePanel },
      { name: 'analysis', label: 'Analisi AI', panel: analysisPanel },
    ],
    (name) => {
      if (name === 'text') onShowText();
    },
  );

  function scrollToMark({ focus = false } = {}) {
    if (focus) textEl.focus({ preventScroll: true });
    const mark = textEl.querySelector('mark');
    if (mark) mark.scrollIntoView({ block: 'center' });
    else panels.scrollTop = 0;
  }

  let currentText = '';
  // What the text panel shows now, so that coming back to it with the same mark draws nothing.
  let drawn = null;
  function showText(range) {
    const key = range ? range.start + ':' + range.end : '';
    if (!drawn || drawn.text !== currentText || drawn.key !== key) {
      renderMarkedText(textEl, currentText, range);
      drawn = { text: currentText, key };
    }
    scrollToMark();
  }
  // "Testo fonte" chosen from a grid: the text takes the focus, its mark in view.
  function showTextTab() {
    tabs.select('text');
    scrollToMark({ focus: true });
  }

  // The PDF panel. Every request carries a key made of the opening and the page it asks for, so an
  // answer for an older opening, or for another page of this one, is never shown.
  function resetPdf(visible) {
    pdfPanel.dataset.previewKey = '';
    shownPreview = null;
    clear(pdfPanel);
    pdfPanel.hidden = !visible;
  }
  function pdfMessage(text, kind = 'note') {
    clear(pdfPanel);
    pdfPanel.append(el('p', { class: 'dv-pdf-' + kind }, text));
  }
  function pdfPage({ caption, alt, preview, frame }) {
    const img = el('img', { src: preview.image, alt, width: preview.width, height: preview.height, decoding: 'async' });
    const page = el('div', { class: 'dv-page' }, img);
    if (frame) {
      const box = el('div', { class: 'dv-region', role: 'img', 'aria-label': 'Regione della tabella, non della singola cella' });
      box.style.left = frame.left + '%';
      box.style.top = frame.top + '%';
      box.style.width = frame.width + '%';
      box.style.height = frame.height + '%';
      page.append(box);
    }
    clear(pdfPanel);
    pdfPanel.append(el('p', { class: 'dv-pdf-caption' }, caption), page);
  }
  function requestPage(doc, openingKey, page, onAnswer, onFailure) {
    const key = openingKey + '#' + page + '#' + ++previewSeq;
    pdfPanel.dataset.previewKey = key;
    const current = () => pdfPanel.dataset.previewKey === key;
    Promise.resolve()
      .then(() => app.bridge.renderKnowledgePdfPage(doc, page))
      .then(
        (preview) => current() && onAnswer(preview),
        (err) => current() && onFailure(err?.message || 'errore locale'),
      );
  }

  function tablePreview(doc, openingKey, table, selected) {
    const target = pdfPageTarget(table, selected);
    if (target.page === null) {
      shownPreview = null;
      pdfPanel.dataset.previewKey = '';
      pdfMessage(NO_PAGE);
      return;
    }
    const frame = target.region ? regionPercent(target.region) : null;
    const signature = [openingKey, target.page, JSON.stringify(frame), target.firstPageOnly].join('|');
    // The page on show is not asked for again; nothing is kept once another page is asked for.
    if (shownPreview === signature) return;
    shownPreview = null;
    pdfMessage('Caricamento pagina originale ' + target.page + '…');
    requestPage(
      doc,
      openingKey,
      target.page,
      (preview) => {
        if (!isValidPdfPreview(preview, target.page)) {
          pdfMessage('Anteprima PDF non valida', 'error');
          return;
        }
        pdfPage({
          caption: 'Pagina ' + target.page + ' di ' + preview.pageCount + ' · PDF originale letto localmente',
          alt: 'Pagina ' + target.page + ' del documento originale',
          preview,
          frame,
        });
        pdfPanel.append(
          el(
            'p',
            { class: 'dv-note' },
            target.firstPageOnly
              ? 'Tabella su più pagine: mostrata la prima pagina disponibile. La cella selezionata non è localizzata.'
              : frame
                ? 'Riquadro verde = area della tabella. Non rappresenta la posizione esatta della cella.'
                : 'Nessuna geometria della tabella disponibile: nessuna evidenziazione disegnata.',
          ),
        );
        shownPreview = signature;
      },
      (message) =>
        pdfMessage('PDF originale non visualizzabile: ' + message + '. Il testo indicizzato resta disponibile qui sotto.', 'error'),
    );
  }

  function firstPagePreview(doc) {
    const openingKey = doc.id + ':' + Date.now() + ':' + Math.random();
    pdfPanel.hidden = false;
    pdfMessage('Caricamento prima pagina del PDF originale…');
    requestPage(
      doc,
      openingKey,
      1,
      (preview) => {
        if (!isValidPdfPreview(preview, 1)) {
          pdfMessage('Anteprima originale non disponibile: Anteprima PDF non valida. Il testo indicizzato rimane accessibile.', 'error');
          return;
        }
        pdfPage({
          caption: 'Pagina 1 di ' + preview.pageCount + ' · PDF originale, nessuna tabella selezionata',
          alt: 'Pagina 1 del PDF originale',
          preview,
          frame: null,
        });
      },
      (message) => pdfMessage('Anteprima originale non disponibile: ' + message + '. Il testo indicizzato rimane accessibile.', 'error'),
    );
  }

  // The grid shared by structured and Markdown tables: header, the rows of one page as buttons, the
  // pager. The selected cell is the grid's one Tab stop; the arrow keys move it within the page.
  function drawGrid(container, { headers, count, page, cellText, cellTitle, onPage, onSelect }) {
    clear(container);
    const info = gridPage(count, page);
    const head = el('tr', {}, headers.map((h) => el('th', { scope: 'col' }, h)));
    const body = el('tbody');
    const buttons = [];
    for (let r = info.first; r < info.last; r++) {
      const row = el('tr');
      const values = cellText(r);
      const line = [];
      for (let c = 0; c < headers.length; c++) {
        const value = values[c] ?? '';
        const button = el('button', { class: 'dv-cell' + (value ? '' : ' is-empty'), type: 'button', tabindex: '-1', title: cellTitle(r, c), 'aria-pressed': 'false' }, value || '—');
        button.addEventListener('click', () => onSelect(r, c));
        line.push(button);
        row.append(el('td', {}, button));
      }
      buttons.push(line);
      body.append(row);
    }
    const table = el('table', { class: 'dv-grid' }, el('thead', {}, head), body);
    table.addEventListener('keydown', (e) => {
      const at = e.target instanceof HTMLElement ? e.target.closest('.dv-cell') : null;
      if (!at) return;
      const r = buttons.findIndex((line) => line.includes(at));
      const c = buttons[r].indexOf(at);
      const move = { ArrowUp: [r - 1, c], ArrowDown: [r + 1, c], ArrowLeft: [r, c - 1], ArrowRight: [r, c + 1] }[e.key];
      if (!move || !buttons[move[0]]?.[move[1]]) return;
      e.preventDefault();
      onSelect(info.first + move[0], move[1]);
      buttons[move[0]][move[1]].focus();
    });
    container.append(el('div', { class: 'dv-grid-scroll' }, table));
    if (count > GRID_PAGE_ROWS) {
      const previous = el('button', { class: 'btn btn-ghost btn-small', type: 'button', disabled: !info.hasPrevious }, '← Precedenti');
      const next = el('button', { class: 'btn btn-ghost btn-small', type: 'button', disabled: !info.hasNext }, 'Successive →');
      previous.addEventListener('click', () => onPage(info.page - 1));
      next.addEventListener('click', () => onPage(info.page + 1));
      container.append(el('div', { class: 'dv-pager' }, previous, el('span', { class: 'dv-pager-label', 'aria-live': 'polite' }, info.label), next));
    }
    return {
      info,
      press(row, column) {
        for (const line of buttons) {
          for (const b of line) {
            b.setAttribute('aria-pressed', 'false');
            b.tabIndex = -1;
          }
        }
        const b = buttons[row - info.first]?.[column];
        if (b) {
          b.setAttribute('aria-pressed', 'true');
          b.tabIndex = 0;
        }
      },
    };
  }

  function facts(container, list, note) {
    clear(container);
    const dl = el('dl', { class: 'dv-facts' });
    for (const [label, value] of list) dl.append(el('dt', {}, label), el('dd', {}, String(value ?? '')));
    container.append(dl, el('p', { class: 'dv-note' }, note));
  }

  function tableSelector(container, labels, current, onChoose) {
    if (labels.length < 2) return;
    const select = el('select', { id: 'dvTableSelect', class: 'dv-select' }, labels.map((l, i) => el('option', { value: String(i) }, l)));
    select.value = String(current);
    select.addEventListener('change', () => onChoose(Number(select.value)));
    container.append(el('label', { for: 'dvTableSelect', class: 'dv-label' }, 'Tabella nel documento'), select);
  }

  function detail(label, value) {
    return el('div', { class: 'dv-detail' }, el('div', { class: 'dv-detail-where' }, label), el('div', { class: value === null ? 'dv-detail-value is-empty' : 'dv-detail-value' }, value === null ? 'Cella vuota' : value));
  }

  function showStructuredTables(doc, ref) {
    const kd = doc.knowledgeDocument;
    if (!kd || !Array.isArray(kd.tables) || !kd.tables.length) return false;
    const source = kd.source ?? {};
    const tables = kd.tables.map((t, index) => ({ ...t, index, columns: t.headers, format: source.format, sourceName: source.fileName }));
    const isPdf = source.format === 'pdf';
    const openingKey = doc.id + ':' + Date.now() + ':' + Math.random();
    const view = { table: 0, page: 0, row: null, column: null, selected: null };
    resetPdf(false);
    tabs.show(['evidence', 'text', 'structure', 'analysis']);

    clear(evidencePanel);
    const gridBox = el('div', { class: 'dv-grid-box' });
    const detailBox = el('div', { class: 'dv-detail-box', 'aria-live': 'polite' });
    const toText = el('button', { class: 'btn btn-ghost btn-small', type: 'button' }, 'Mostra nel testo indicizzato');
    toText.addEventListener('click', () => showTextTab());
    evidencePanel.append(
      el('p', { class: 'dv-note' }, 'Dati strutturati estratti automaticamente da ' + doc.title + '. Seleziona una cella per leggere la provenienza disponibile.'),
    );
    tableSelector(
      evidencePanel,
      tables.map((t, i) => 'Tabella ' + (i + 1) + (t.origin?.sheet ? ' · ' + t.origin.sheet : '')),
      0,
      (i) => {
        view.table = i;
        view.page = 0;
        draw();
      },
    );
    evidencePanel.append(gridBox, detailBox, toText);

    let grid = null;
    function drawStructure() {
      const table = tables[view.table];
      facts(
        structurePanel,
        structuredFacts({ title: doc.title, table, position: view.table, count: tables.length, selected: view.selected }),
        'I valori provengono dall’estrattore locale. La regione PDF è riferita alla tabella, NON alla cella. Il testo evidenziato è l’indice ricostruito, non il PDF originale. Una verifica AI eventuale è un rapporto consultivo separato.',
      );
    }
    function select(row, column) {
      const table = tables[view.table];
      const selected = locateCell(table, row, column, doc.fullText);
      Object.assign(view, { row, column, selected });
      grid.press(row, column);
      clear(detailBox);
      detailBox.append(detail(cellCoordinates(selected), selected.originalValue === '' ? null : selected.originalValue));
      analysis.setAnalysisSelection(cellAnalysisSelection(table, row, selected, doc.fullText));
      drawStructure();
    }
    function draw() {
      const table = tables[view.table];
      const rows = table.rows;
      grid = drawGrid(gridBox, {
        headers: table.headers.map((h, c) => columnName(table.headers, c)),
        count: rows.length,
        page: view.page,
        cellText: (r) => rows[r].cellValues?.() ?? rows[r].cells.map((cell) => cell.value),
        cellTitle: (r, c) => 'Riga ' + rows[r].index + ', colonna ' + columnName(table.headers, c),
        onPage: (p) => {
          view.page = p;
          draw();
        },
        onSelect: select,
      });
      view.page = grid.info.page;
      if (!rows.length) {
        clear(gridBox);
        gridBox.append(el('p', { class: 'empty-note' }, 'Tabella senza righe dati'));
        Object.assign(view, { row: null, column: null, selected: null });
        clear(detailBox);
        analysis.setAnalysisSelection(null);
        drawStructure();
        return;
      }
      select(grid.info.first, 0);
    }
    onShowText = () => {
      if (isPdf) {
        pdfPanel.hidden = false;
        tablePreview(doc, openingKey, tables[view.table], view.selected);
      }
      const s = view.selected;
      if (s?.sourceRange) {
        showText(s.cellRange && s.cellRange.end > s.cellRange.start ? s.cellRange : s.sourceRange);
      } else {
        showText(findHighlight(currentText, ref.highlight));
      }
    };
    draw();
    return true;
  }

  function showDocumentEvidence(doc, ref) {
    resetPdf(false);
    const tables = findMarkdownTables(doc);
    clear(evidencePanel);
    clear(structurePanel);
    if (!tables.length) {
      tabs.show(['text', 'analysis']);
      analysis.setAnalysisSelection(null);
      onShowText = () => showText(findHighlight(currentText, ref.highlight));
      if (doc.knowledgeDocument?.source?.format === 'pdf') firstPagePreview(doc);
      return 'text';
    }
    tabs.show(['evidence', 'text', 'structure', 'analysis']);
    const view = { table: 0, page: 0, selected: null };
    const gridBox = el('div', { class: 'dv-grid-box' });
    const detailBox = el('div', { class: 'dv-detail-box', 'aria-live': 'polite' });
    const toText = el('button', { class: 'btn btn-ghost btn-small', type: 'button' }, 'Mostra cella nel testo fonte');
    toText.addEventListener('click', () => showTextTab());
    evidencePanel.append(
      el('p', { class: 'dv-note' }, 'Valori letti dal documento Markdown indicizzato. Seleziona una cella per risalire alla sua riga esatta nel testo.'),
    );
    tableSelector(
      evidencePanel,
      tables.map((t, i) => 'Tabella ' + (i + 1) + ' · riga ' + t.headerLine),
      0,
      (i) => {
        view.table = i;
        view.page = 0;
        draw();
      },
    );
    evidencePanel.append(gridBox, detailBox, toText);
    let grid = null;
    function drawStructure() {
      facts(
        structurePanel,
        markdownFacts({ title: doc.title, table: tables[view.table], count: tables.length, selected: view.selected }),
        'Riferimenti al testo Markdown indicizzato. Non sono coordinate di pagina, né una validazione del documento originale.',
      );
    }
    function select(row, column) {
      const selected = markdownSelection(tables[view.table], row, column);
      if (!selected) return;
      view.selected = selected;
      grid.press(row, column);
      clear(detailBox);
      detailBox.append(
        detail(
          'Riga ' + selected.rowLine + ' del testo · ' + selected.columnLabel + ' (colonna ' + selected.column + ')',
          selected.rawValue === '' ? null : selected.rawValue,
        ),
      );
      analysis.setAnalysisSelection(markdownAnalysisSelection(selected));
      drawStructure();
    }
    function draw() {
      const table = tables[view.table];
      grid = drawGrid(gridBox, {
        headers: table.columns.map((_, c) => markdownColumnLabel(table, c)),
        count: table.rows.length,
        page: view.page,
        cellText: (r) => table.rows[r].cells.map((c) => c.value),
        cellTitle: (r, c) => 'Seleziona riga ' + table.rows[r].line + ', ' + markdownColumnLabel(table, c),
        onPage: (p) => {
          view.page = p;
          draw();
        },
        onSelect: select,
      });
      view.page = grid.info.page;
      select(grid.info.first, 0);
    }
    onShowText = () => {
      const s = view.selected;
      if (s) showText(s.rawValue === '' ? s.sourceRange : s.cellRange);
      else showText(findHighlight(currentText, ref.highlight));
    };
    draw();
    return hasText(ref.highlight) ? 'text' : 'evidence';
  }

  function close() {
    analysis.detach();
    resetPdf(false);
    opening++;
  }

  async function openDocument(ref) {
    analysis.detach();
    const mine = ++opening;
    const docId = ref && typeof ref === 'object' ? ref.docId : null;
    const doc = docId ? await app.store.get(docId) : null;
    if (mine !== opening) return;
    if (!doc) {
      app.toast(NOT_AVAILABLE);
      return;
    }
    $('dvTitle').textContent = doc.title;
    const badges = $('dvBadges');
    clear(badges);
    for (const [key, value] of Object.entries(doc.meta ?? {})) badges.append(el('span', { class: 'badge' }, key + ': ' + value));
    if (ref.page !== null && ref.page !== undefined && ref.page !== '') badges.append(el('span', { class: 'badge' }, 'pagina: ' + ref.page));
    currentText = typeof doc.fullText === 'string' ? doc.fullText : '';
    // The text panel is drawn when it is shown: a sheet's index text can be very long.
    clear(textEl);
    drawn = null;
    analysis.setAnalysisSelection(null);
    onShowText = () => showText(findHighlight(currentText, ref.highlight));
    let first;
    if (showStructuredTables(doc, ref)) first = hasText(ref.highlight) ? 'text' : 'evidence';
    else first = showDocumentEvidence(doc, ref);
    analysis.AnalysisPanel(doc, analysisPanel);
    tabs.select(first, { quiet: true });
    app.layout.showDocViewer();
    if (first === 'text') {
      onShowText();
      requestAnimationFrame(() => {
        if (mine === opening && !textPanel.hidden && !root.hidden) scrollToMark({ focus: true });
      });
    }
  }

  return { openDocument, close, renderHighlightedText, setAnalysisSelection: analysis.setAnalysisSelection };
}
