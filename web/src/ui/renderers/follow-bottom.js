// Keeps the conversation scrolled to its end while the user has not scrolled away.
export class FollowBottom {
  constructor(scroller) {
    this.scroller = scroller;
    this.following = true;
    scroller.addEventListener('scroll', () => {
      this.following = this.atEnd();
    });
    scroller.addEventListener('wheel', (e) => {
      if (e.deltaY < 0) this.following = false;
    }, { passive: true });
    let touchY = null;
    scroller.addEventListener('touchstart', (e) => {
      touchY = e.touches[0]?.clientY ?? null;
    }, { passive: true });
    scroller.addEventListener('touchmove', (e) => {
      const y = e.touches[0]?.clientY;
      if (touchY !== null && y !== undefined && y > touchY) this.following = false;
      touchY = y ?? touchY;
    }, { passive: true });
  }

  atEnd() {
    const s = this.scroller;
    return s.scrollHeight - s.scrollTop - s.clientHeight <= 4;
  }

  update(change) {
    const follow = this.following;
    const top = this.scroller.scrollTop;
    change();
    if (follow) this.scrollToEnd();
    else this.scroller.scrollTop = top;
  }

  scrollToEnd() {
    this.scroller.scrollTop = this.scroller.scrollHeight;
    this.following = true;
  }
}
