// Entry module of the page.
import { createApp, startPage } from './app.js';

function boot() {
  const app = createApp();
  window.tessaryApp = app;
  startPage(app);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();
