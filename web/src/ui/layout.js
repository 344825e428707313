// Page layout: the overlay sidebar, the right-hand panel and its views, the sidebar splitter,
// the guide, and the page-wide handlers.
import { $, el, clear } from './dom.js';
import { NARROW_BREAKPOINT } from '../core/state.js';
import { clampSplit, parseStoredSplit, splitAria, DEFAULT_SPLIT } from '../core/split.js';
import { FAQ_ENTRIES, MANUAL_SECTIONS, filterFaq, insertExample } from '../guide/content.js';
import { isDialogShown, supportsModal, closeDialog } from './modals/dialogs.js';

const isNarrow = () => window.innerWidth <= NARROW_BREAKPOINT;

// The splitter between the history and the knowledge stacks of the sidebar; its share is kept in
// the preferences.
function createSplitter(preferences) {
  const stacks = $('sidebarStacks');
  const splitter = $('sidebarSplitter');
  let share = parseStoredSplit(preferences.getSplit());
  const available = () => Math.max(0, stacks.clientHeight - splitter.offsetHeight);
  function drawSplit() {
    const H = available();
    share = clampSplit(share, H);
    stacks.style.setProperty('--history-weight', String(share * 100));
    stacks.style.setProperty('--knowledge-weight', String((1 - share) * 100));
    const a = splitAria(share, H);
    splitter.setAttribute('aria-valuemin', String(a.min));
    splitter.setAttribute('aria-valuemax', String(a.max));
    splitter.setAttribute('aria-valuenow', String(a.now));
    splitter.setAttribute('aria-valuetext', a.text);
  }
  function setShare(value, store) {
    share = clampSplit(value, available());
    drawSplit();
    if (store) preferences.setSplit(share);
  }
  function setupSplitter() {
    drawSplit();
    let dragging = false;
    splitter.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      dragging = true;
      splitter.setPointerCapture?.(e.pointerId);
      splitter.classList.add('is-dragging');
      e.preventDefault();
    });
    splitter.addEventListener('pointermove', (e) => {
      if (!dragging) return;
      const H = available();
      if (H === 0) return;
      const top = stacks.getBoundingClientRect().top;
      setShare((e.clientY - top - splitter.offsetHeight / 2) / H, false);
    });
    const end = () => {
      if (!dragging) return;
      dragging = false;
      splitter.classList.remove('is-dragging');
      preferences.setSplit(share);
    };
    splitter.addEventListener('pointerup', end);
    splitter.addEventListener('pointercancel', end);
    splitter.addEventListener('lostpointercapture', end);
    splitter.addEventListener('keydown', (e) => {
      const step = { ArrowUp: share - 0.05, ArrowDown: share + 0.05, Home: 0, End: 1 };
      if (!(e.key in step)) return;
      e.preventDefault();
      setShare(step[e.key], true);
    });
    splitter.addEventListener('dblclick', () => setShare(DEFAULT_SPLIT, true));
    if (typeof ResizeObserver === 'function') new ResizeObserver(drawSplit).observe(stacks);
  }
  return setupSplitter;
}

// The guide: the FAQ with its search, and the manual. `page` gives the composer, the toast and the
// opening of outside links.
function createGuide(page, guideView) {
  const helpSearch = $('helpSearch');
  const helpEntries = $('helpEntries');
  function drawGuide() {
    clear(helpEntries);
    const shown = filterFaq(helpSearch.value, FAQ_ENTRIES);
    if (!shown.length) {
      helpEntries.append(el('p', { class: 'empty-note' }, 'Nessuna FAQ trovata. Prova altri termini.'));
      return;
    }
    for (const entry of shown) {
      const card = el('article', { class: 'faq' },
        el('div', { class: 'faq-category' }, entry.category),
        el('h3', {}, entry.title),
        el('p', {}, entry.description),
      );
      if (entry.example) {
        card.append(el('div', { class: 'faq-example' }, entry.example));
        card.append(el(
          'button',
          { class: 'btn btn-ghost btn-small', type: 'button', onclick: () => useExample(entry.example) },
          'Inserisci nella chat',
        ));
      }
      helpEntries.append(card);
    }
  }
  function useExample(example) {
    const composer = page.composer();
    if (!composer || composer.isDisabled()) {
      page.toast('Attendi che la chat sia disponibile');
      return;
    }
    const { text, appended } = insertExample(composer.value(), example);
    composer.setText(text);
    page.toast(
      appended ? 'Esempio aggiunto al testo esistente' : 'Esempio inserito. Verifica la fonte prima di inviare.',
    );
  }
  function drawManual() {
    const root = $('helpManualContent');
    clear(root);
    const toc = el('details', { class: 'manual-toc' }, el('summary', {}, 'Indice del manuale (apri per navigare)'));
    const tocList = el('ol');
    for (const s of MANUAL_SECTIONS) tocList.append(el('li', {}, el('a', { href: '#' + s.id }, s.title)));
    toc.append(tocList);
    root.append(toc);
    for (const s of MANUAL_SECTIONS) {
      const section = el('section', {}, el('h3', { id: s.id }, s.title));
      for (const block of s.body) {
        if (block.p) section.append(el('p', {}, block.p));
        if (block.ul) section.append(el('ul', {}, block.ul.map((t) => el('li', {}, t))));
        if (block.ol) section.append(el('ol', {}, block.ol.map((t) => el('li', {}, t))));
      }
      root.append(section);
    }
    root.addEventListener('click', (e) => {
      const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
      if (!a || e.defaultPrevented) return;
      const href = a.getAttribute('href');
      if (href.startsWith('#manuale-')) {
        e.preventDefault();
        document.getElementById(href.slice(1))?.scrollIntoView({ block: 'start' });
      } else if (!href.startsWith('#') && !/^mailto:/i.test(href)) {
        page.openLinkFromClick(e);
      }
    });
  }
  let manualShown = false;
  function setManual(show) {
    manualShown = show;
    $('helpManual').hidden = !show;
    helpEntries.hidden = show;
    helpSearch.hidden = show;
    $('helpSearchLabel').hidden = show;
    $('helpManualToggle').textContent = show ? 'Torna alle FAQ' : 'Apri il manuale completo';
    guideView.scrollTop = 0;
  }
  helpSearch.addEventListener('input', drawGuide);
  $('helpManualToggle').addEventListener('click', () => setManual(!manualShown));
  return { drawGuide, drawManual, setManual };
}

// Page-wide handlers: Escape closes what is open, a click elsewhere closes the menus, a wider window
// closes the overlay sidebar; the layout hands in its panel and sidebar functions.
function attachPageHandlers(page, { panelOpen, closePanel, sidebarOpen, closeSidebar, refreshToggles }) {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    for (const id of ['settingsModal', 'knowledgeModal']) {
      const d = $(id);
      if (!supportsModal(d) && isDialogShown(d)) {
        closeDialog(d);
        return;
      }
    }
    if (document.querySelector('dialog[open]')) return;
    if (panelOpen()) closePanel();
    else if (sidebarOpen()) closeSidebar();
  });
  document.addEventListener('click', (e) => {
    const t = e.target;
    if (!(t instanceof Node)) return;
    // The path as dispatched: a menu entry redrawn by its own click still counts as inside.
    const picker = document.querySelector('.model-picker');
    if (picker && !e.composedPath().includes(picker)) page.closeModelMenu();
    if (!$('composerBox').contains(t) && !$('autocompletePopup').contains(t)) page.composer().closeAutocomplete();
  });
  window.addEventListener('resize', () => {
    if (!isNarrow()) closeSidebar();
    refreshToggles();
  });
}

// The parts built after the layout are reached when the user acts: composer() answers the composer,
// closeModelMenu(), closeDocument() and openLinkFromClick(event) act on the model menu, the viewer
// and the links of the guide. preferences keeps the splitter's width.
export function createLayout(page) {
  const { preferences, toast, closeDocument, openLinkFromClick } = page;
  const sidebar = $('chatSidebar');
  const backdrop = $('sidebarBackdrop');
  const menuToggle = $('menuToggle');
  const panel = $('chatInspector');
  const views = { inspector: $('defaultInspector'), guide: $('helpView'), doc: $('docViewer') };
  const tabs = $('inspectorTabs');
  let selectedTab = 'inspector';

  // Overlay sidebar (narrow windows only).
  function openSidebar() {
    if (!isNarrow()) return;
    sidebar.classList.add('open');
    backdrop.hidden = false;
    menuToggle.setAttribute('aria-expanded', 'true');
  }
  function closeSidebar() {
    sidebar.classList.remove('open');
    backdrop.hidden = true;
    menuToggle.setAttribute('aria-expanded', 'false');
  }
  const sidebarOpen = () => sidebar.classList.contains('open');

  // Right panel. `opener` is the control that opened it, where the focus goes back when it closes.
  const panelOpen = () => panel.classList.contains('is-open');
  let opener = null;
  function noteOpener(control) {
    if (control) opener = control;
    else if (!panelOpen()) {
      const focused = document.activeElement;
      opener = focused instanceof HTMLElement && !panel.contains(focused) ? focused : null;
    }
  }
  const usable = (node) =>
    node instanceof HTMLElement && node.isConnected && node.offsetParent !== null && !node.disabled;
  function refreshToggles() {
    $('inspectorToggle').setAttribute('aria-expanded', panelOpen() ? 'true' : 'false');
    const guideShown = panelOpen() && selectedTab === 'guide' && views.doc.hidden;
    $('guideToggle').setAttribute('aria-expanded', guideShown ? 'true' : 'false');
  }
  function showView(name, control = null) {
    noteOpener(control);
    // Leaving the document viewer closes it (its review panel lets go of pending work).
    if (!views.doc.hidden) closeDocument();
    selectedTab = name;
    tabs.hidden = false;
    views.inspector.hidden = name !== 'inspector';
    views.guide.hidden = name !== 'guide';
    views.doc.hidden = true;
    $('inspectorTab').setAttribute('aria-selected', name === 'inspector' ? 'true' : 'false');
    $('guideTab').setAttribute('aria-selected', name === 'guide' ? 'true' : 'false');
    panel.classList.add('is-open');
    refreshToggles();
  }
  function showDocViewer() {
    noteOpener(null);
    tabs.hidden = true;
    views.inspector.hidden = true;
    views.guide.hidden = true;
    views.doc.hidden = false;
    panel.classList.add('is-open');
    refreshToggles();
  }
  function closePanel() {
    // Focus inside a panel that slides away goes back to the control that opened it, else to the
    // toggle of the view it showed.
    const hadFocus = panel.contains(document.activeElement);
    const guideShown = !views.guide.hidden && views.doc.hidden;
    panel.classList.remove('is-open');
    refreshToggles();
    if (!hadFocus) return;
    const back = [opener, $(guideShown ? 'guideToggle' : 'inspectorToggle'), $('inspectorToggle'), $('guideToggle')];
    back.find(usable)?.focus();
  }

  $('inspectorToggle').addEventListener('click', () => {
    if (panelOpen() && !views.inspector.hidden) closePanel();
    else showView('inspector', $('inspectorToggle'));
  });
  $('guideToggle').addEventListener('click', () => {
    if (panelOpen() && selectedTab === 'guide' && !views.guide.hidden) closePanel();
    else showView('guide', $('guideToggle'));
  });
  $('inspectorTab').addEventListener('click', () => showView('inspector'));
  $('guideTab').addEventListener('click', () => showView('guide'));
  $('inspectorClose').addEventListener('click', closePanel);
  // The back button disappears with the viewer: the focus goes to the tab of the view shown again.
  $('closeDocBtn').addEventListener('click', () => {
    const hadFocus = views.doc.contains(document.activeElement);
    showView(selectedTab);
    if (hadFocus) $(selectedTab === 'guide' ? 'guideTab' : 'inspectorTab').focus();
  });
  document.addEventListener('pointerdown', (e) => {
    if (!panelOpen()) return;
    const t = e.target;
    if (panel.contains(t) || $('inspectorToggle').contains(t) || $('guideToggle').contains(t)) return;
    // Presses inside open dialogs belong to the dialog.
    if (t instanceof Element && t.closest('dialog')) return;
    closePanel();
  });

  menuToggle.addEventListener('click', () => (sidebarOpen() ? closeSidebar() : openSidebar()));
  backdrop.addEventListener('click', closeSidebar);

  const setupSplitter = createSplitter(preferences);
  const { drawGuide, drawManual, setManual } = createGuide(
    { composer: page.composer, toast, openLinkFromClick },
    views.guide,
  );

  const attachGlobalHandlers = () =>
    attachPageHandlers(page, { panelOpen, closePanel, sidebarOpen, closeSidebar, refreshToggles });

  function init() {
    drawGuide();
    drawManual();
    setManual(false);
    showView('inspector');
    closePanel();
  }

  return {
    init,
    openSidebar,
    closeSidebar,
    showView,
    showDocViewer,
    closePanel,
    setupSplitter,
    attachGlobalHandlers,
    drawGuide,
  };
}
