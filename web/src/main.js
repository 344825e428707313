// Minimal page: shows that the shell, its modules and the renderers are reachable.
const status = document.getElementById('status');
const facts = document.getElementById('facts');

function fact(label, value) {
  const li = document.createElement('li');
  li.textContent = `${label}: ${value}`;
  facts.append(li);
}

async function start() {
  const { isShell } = await import('./shell/core.js');
  fact('Renderer Markdown', typeof window.marked?.parse === 'function' ? 'pronto' : 'assente');
  fact('Sanitizzatore', typeof window.DOMPurify?.sanitize === 'function' ? 'pronto' : 'assente');
  if (!isShell()) {
    status.textContent = 'Modalità browser';
    return;
  }
  const os = await import('./shell/os.js');
  fact('Sistema', `${os.platform()} ${os.version()} (${os.arch()})`);
  await Promise.all([
    import('./shell/event.js'),
    import('./shell/path.js'),
    import('./shell/fs.js'),
    import('./shell/dialog.js'),
    import('./shell/http.js'),
  ]);
  status.textContent = 'Pronto';
  document.documentElement.dataset.ready = 'true';
}

start().catch((e) => {
  status.textContent = `Errore: ${e && e.message ? e.message : e}`;
});
