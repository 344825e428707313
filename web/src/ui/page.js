// The page around the views: the version line, the launch splash, the model menu's wait for the
// installed models, and the handlers that tie the page's own controls to the assembled application.
import { $ } from './dom.js';
import { attachFeedbackLink } from './links.js';

export function showSystemMeta(text) {
  $('systemMeta').textContent = text;
}

export function setModelMenuBusy(busy) {
  const trigger = $('modelTrigger');
  if (busy) trigger.setAttribute('aria-busy', 'true');
  else trigger.removeAttribute('aria-busy');
}

// The splash leaves with its animation; only then does the page take input and count as ready.
export function revealPage() {
  const splash = $('launchSplash');
  $('chatApp').classList.remove('is-covered');
  splash.classList.add('is-leaving');
  setTimeout(() => {
    splash.hidden = true;
    splash.setAttribute('aria-hidden', 'true');
    $('chatApp').removeAttribute('inert');
    document.documentElement.dataset.ready = 'true';
  }, 270);
}

// hooks: openLinkFromClick(event), addKnowledgeFolder(); chat sends the analyses the viewer asks for.
export function attachPageHandlers({ layout, hooks, historyFile, chat, bridge, toast, log }) {
  layout.attachGlobalHandlers();
  $('conversation').addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('a[href]')) hooks.openLinkFromClick(e);
  });
  $('addKnowledgeBtn').addEventListener('click', () => hooks.addKnowledgeFolder());
  attachFeedbackLink({ bridge, toast, log }, $('feedbackLink'));
  historyFile.attach();
  window.addEventListener('inspector-analysis-request', (e) => {
    const plan = e.detail?.plan;
    if (plan) chat.sendMessage('', plan);
  });
}
