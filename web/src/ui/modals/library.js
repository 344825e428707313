// The tool library: every registry item by category, with favourite stars.
import { $, el, clear } from '../dom.js';
import { LIBRARY_CATEGORIES } from '../../chat/directives.js';
import { openDialog, closeDialog, closeOnBackdrop, isDialogShown } from './dialogs.js';

// registry() lists the tools and sources; a star keeps a favourite in `state` and `storage`, and
// the composer shows the favourites and takes the token chosen.
export function createLibrary({ state, storage, registry, composer }) {
  const dialog = $('cmdLibraryModal');
  const body = $('cmdLibraryBody');

  function draw() {
    clear(body);
    const list = registry();
    for (const cat of LIBRARY_CATEGORIES) {
      const items = list.filter((i) => i.category === cat.key);
      if (!items.length) continue;
      const section = el('section', { class: 'library-section' },
        el('h3', {}, el('span', { class: 'library-icon', 'aria-hidden': 'true' }, cat.icon), ' ' + cat.title));
      for (const item of items) {
        const fav = state.favoriteToolIds.has(item.id);
        const row = el('div', {
          class: 'library-row',
          role: 'button',
          tabindex: 0,
          'aria-label': 'Inserisci ' + item.id,
        },
          el('div', { class: 'library-text' }, el('code', {}, item.id), el('span', {}, item.desc)));
        const star = el('button', {
          class: 'star' + (fav ? ' is-fav' : ''),
          type: 'button',
          'aria-pressed': fav ? 'true' : 'false',
          'aria-label': fav ? 'Rimuovi ' + item.id + ' dai preferiti' : 'Aggiungi ' + item.id + ' ai preferiti',
        }, '★');
        star.addEventListener('click', async (e) => {
          e.stopPropagation();
          const set = state.favoriteToolIds;
          if (set.has(item.id)) set.delete(item.id);
          else set.add(item.id);
          await storage.preferences.setFavorites(set);
          composer.drawQuickTools();
          draw();
        });
        const insert = () => {
          composer.insertToken(item.id);
          closeDialog(dialog);
        };
        row.addEventListener('click', insert);
        row.addEventListener('keydown', (e) => {
          if (e.target === row && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            insert();
          }
        });
        row.append(star);
        section.append(row);
      }
      body.append(section);
    }
  }

  $('openLibraryBtn').addEventListener('click', () => {
    draw();
    openDialog(dialog);
  });
  $('closeLibraryBtn').addEventListener('click', () => closeDialog(dialog));
  closeOnBackdrop(dialog);

  return {
    draw,
    redrawIfOpen() {
      if (isDialogShown(dialog)) draw();
    },
  };
}
