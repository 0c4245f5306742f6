// A long list that keeps only the rows near the visible part of its scroller in the DOM. The list's padding
// stands in for the rows above and below, from the heights the rows had when drawn (until then, the height of
// an earlier row of the same shape). Keys act on the whole height: the list itself takes focus from a click in
// it and from a focused row that leaves, so the browser keeps scrolling its scroller.
'use strict';

const WINDOW_OVERSCAN_PX = 480;
const WINDOW_FIRST_GUESS_PX = 72;
// A hidden list has no layout to measure: it gets this many rows, enough for a first screen once shown.
const WINDOW_UNLAID_ROWS = 30;
const WINDOW_MAX_PASSES = 4;

class WindowedList {
  // rows: { build(item) -> element, key(item) -> string, shape(item) -> a value alike for rows of one build }
  constructor(list, scroller, rows) {
    this.list = list;
    this.scroller = scroller;
    this.rows = rows;
    this.items = [];
    // Made when first asked for: a list of tens of thousands is drawn without it.
    this.members = null;
    // items[first..last) have rows: the list's children, in order.
    this.first = 0;
    this.last = 0;
    // Measured heights by key and by shape; sizes[i]: the height taken for items[i], measured or estimated.
    this.heights = new Map();
    this.shapeHeights = new Map();
    this.sizes = new Float64Array(0);
    this.tops = null;
    // Set when a height was taken anew: only then may the scroll follow the first row in view.
    this.heightsChanged = false;
    this.frame = 0;
    list.tabIndex = -1;
    scroller.addEventListener('scroll', () => this.drawSoon(), { passive: true });
    window.addEventListener('resize', () => this.forgetHeights());
  }

  // Replaces the items and draws their rows anew.
  show(items) {
    this.items = items;
    this.members = null;
    this.estimateSizes();
    this.first = 0;
    this.last = 0;
    // The new rows' height first, so the scroller keeps its place within it, as a list drawn whole would.
    this.place(0, 0);
    if (this.isLaidOut()) this.draw();
    else this.place(0, Math.min(items.length, WINDOW_UNLAID_ROWS));
  }

  has(item) {
    if (!this.members) this.members = new Set(this.items);
    return this.members.has(item);
  }

  isLaidOut() {
    return this.list.getClientRects().length > 0;
  }

  forgetHeights() {
    this.heights.clear();
    this.shapeHeights.clear();
    this.estimateSizes();
    this.drawSoon();
  }

  drawSoon() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  // Draws the rows in view, measures them, and repeats while a measured height moved the rows; the first row in
  // view keeps its place on screen.
  draw() {
    if (!this.isLaidOut()) return;
    // anchor.y: where the first row in view was before this draw; the scroll follows it as heights settle.
    let anchor = this.anchorRow();
    for (let pass = 0; pass < WINDOW_MAX_PASSES; pass += 1) {
      const tops = this.rowTops();
      // Writing scrollTop cuts short a scroll the browser animates (keys), so it is written only to follow a
      // height above the view that really changed.
      const followed = anchor && this.heightsChanged ? tops[anchor.index] - anchor.y : 0;
      const shift = Math.abs(followed) >= 0.5 ? followed : 0;
      this.heightsChanged = false;
      const [first, last] = this.rangeAt(this.viewTop() + shift);
      this.place(first, last);
      if (shift) this.scroller.scrollTop += shift;
      anchor = anchor ? { index: anchor.index, y: tops[anchor.index] } : this.anchorRow();
      if (!this.measure()) return;
    }
  }

  // The first drawn row that reaches into view, and where it is in the list now.
  anchorRow() {
    const viewTop = this.scroller.getBoundingClientRect().top + this.scroller.clientTop;
    const listTop = this.list.getBoundingClientRect().top;
    const children = this.list.children;
    for (let k = 0; k < children.length; k += 1) {
      const box = children[k].getBoundingClientRect();
      if (box.bottom > viewTop) return { index: this.first + k, y: box.top - listTop };
    }
    return null;
  }

  viewTop() {
    return this.scroller.getBoundingClientRect().top + this.scroller.clientTop - this.list.getBoundingClientRect().top;
  }

  gap() {
    return parseFloat(getComputedStyle(this.list).rowGap) || 0;
  }

  estimateSizes() {
    const { items, heights, shapeHeights, rows } = this;
    const sizes = new Float64Array(items.length);
    for (let i = 0; i < items.length; i += 1) {
      sizes[i] = heights.get(rows.key(items[i])) ?? shapeHeights.get(rows.shape(items[i])) ?? WINDOW_FIRST_GUESS_PX;
    }
    this.sizes = sizes;
    this.tops = null;
    this.heightsChanged = true;
  }

  // tops[i]: where row i starts in the list; tops[n] - gap is the height of all rows.
  rowTops() {
    if (this.tops) return this.tops;
    const gap = this.gap();
    const sizes = this.sizes;
    const tops = new Float64Array(sizes.length + 1);
    for (let i = 0; i < sizes.length; i += 1) tops[i + 1] = tops[i] + sizes[i] + gap;
    this.tops = tops;
    return tops;
  }

  rangeAt(viewTop) {
    const tops = this.rowTops();
    const gap = this.gap();
    const n = this.items.length;
    const from = viewTop - WINDOW_OVERSCAN_PX;
    const to = viewTop + this.scroller.clientHeight + WINDOW_OVERSCAN_PX;
    let first = 0;
    while (first < n && tops[first + 1] - gap <= from) first += 1;
    first = Math.min(first, Math.max(0, n - 1));
    let last = first;
    while (last < n && tops[last] < to) last += 1;
    return [first, last];
  }

  buildRows(from, to) {
    return this.items.slice(from, to).map((item) => this.rows.build(item));
  }

  // Rows that stay are kept (a focused button keeps its focus); only the rows that leave or come are touched.
  // Focus in a row that leaves goes to the list, without a scroll.
  place(first, last) {
    const list = this.list;
    const focused = document.activeElement !== list && list.contains(document.activeElement)
      ? document.activeElement : null;
    if (first >= this.last || last <= this.first) {
      list.replaceChildren(...this.buildRows(first, last));
    } else {
      for (let i = this.first; i < first; i += 1) list.firstElementChild.remove();
      for (let i = last; i < this.last; i += 1) list.lastElementChild.remove();
      if (first < this.first) list.prepend(...this.buildRows(first, this.first));
      if (last > this.last) list.append(...this.buildRows(this.last, last));
    }
    if (focused && !focused.isConnected) list.focus({ preventScroll: true });
    this.first = first;
    this.last = last;
    const tops = this.rowTops();
    const above = `${tops[first]}px`;
    const below = `${tops[this.items.length] - tops[last]}px`;
    if (list.style.paddingTop !== above) list.style.paddingTop = above;
    if (list.style.paddingBottom !== below) list.style.paddingBottom = below;
  }

  // Records the drawn rows' heights; true when the padding assumed other heights.
  measure() {
    let moved = false;
    let newShape = false;
    Array.from(this.list.children).forEach((row, k) => {
      const index = this.first + k;
      const item = this.items[index];
      const height = row.getBoundingClientRect().height;
      if (Math.abs(height - this.sizes[index]) > 0.5) moved = true;
      this.sizes[index] = height;
      this.heights.set(this.rows.key(item), height);
      const shape = this.rows.shape(item);
      if (!this.shapeHeights.has(shape)) {
        this.shapeHeights.set(shape, height);
        newShape = true;
      }
    });
    if (newShape) this.estimateSizes();
    else if (moved) {
      this.tops = null;
      this.heightsChanged = true;
    }
    return moved || newShape;
  }
}
