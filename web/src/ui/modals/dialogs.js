// Opening and closing of the page's dialogs: modal where the web view supports it, else unhidden.
export function supportsModal(dialog) {
  return typeof dialog?.showModal === 'function';
}

export function openDialog(dialog, focusTarget = null) {
  if (!dialog) return;
  if (supportsModal(dialog)) {
    if (!dialog.open) dialog.showModal();
  } else {
    dialog.hidden = false;
    dialog.setAttribute('open', '');
  }
  // Every opening starts at the top, whatever was scrolled to last time; the focus does not scroll.
  dialog.scrollTop = 0;
  for (const body of dialog.querySelectorAll('.modal-body')) body.scrollTop = 0;
  requestAnimationFrame(() => {
    const target = focusTarget ?? dialog.querySelector('button, input, select, textarea, [tabindex]');
    target?.focus({ preventScroll: true });
  });
}

export function closeDialog(dialog) {
  if (!dialog) return;
  if (supportsModal(dialog) && dialog.open) dialog.close();
  else {
    dialog.removeAttribute('open');
    dialog.hidden = true;
  }
}

export function isDialogShown(dialog) {
  return !!dialog && (dialog.open || dialog.hasAttribute('open'));
}

// A click on the backdrop (outside the dialog's rectangle) closes it.
export function closeOnBackdrop(dialog, onClose = () => closeDialog(dialog)) {
  dialog.addEventListener('click', (e) => {
    if (e.target !== dialog) return;
    const r = dialog.getBoundingClientRect();
    const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
    if (!inside) onClose();
  });
}
