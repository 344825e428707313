/*
 * Supplies the page-side script that catches unhandled left clicks on target=_blank links with
 * http(s), mailto or tel addresses and sends them as opener.open_url requests, logging any
 * refusal.
 */
#include "shell/modules/opener_module.h"

namespace ts::shell {

std::string OpenerModule::user_script() const {
  return R"JS((() => {
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.target instanceof Element ? e.target.closest('a') : null;
    if (!a || a.target !== '_blank') return;
    const href = a.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    window.__TESSARY__.invoke('opener.open_url', { url: href }).catch((err) => {
      console.warn(String(err));
    });
  });
})();
)JS";
}

}  // namespace ts::shell
