// Back and forward by a horizontal two-finger swipe: wheel events whose
// horizontal delta dominates and that nothing under the pointer can scroll.

export const SWIPE_THRESHOLD = 140;
export const GESTURE_GAP_MS = 250;

export interface WheelSample {
  deltaX: number;
  deltaY: number;
  time: number;
  // An element under the pointer can still scroll this way.
  consumed: boolean;
}

export class SwipeDetector {
  private total = 0;
  private fired = false;
  private last = -Infinity;

  // -1 steps back, 1 forward, 0 nothing.
  feed(sample: WheelSample): -1 | 0 | 1 {
    if (Math.abs(sample.deltaX) <= Math.abs(sample.deltaY) || sample.consumed) {
      this.total = 0;
      return 0;
    }
    if (sample.time - this.last > GESTURE_GAP_MS) {
      this.total = 0;
      this.fired = false;
    }
    this.last = sample.time;
    this.total += sample.deltaX;
    if (this.fired) return 0;
    if (this.total < -SWIPE_THRESHOLD) {
      this.fired = true;
      return -1;
    }
    if (this.total > SWIPE_THRESHOLD) {
      this.fired = true;
      return 1;
    }
    return 0;
  }
}

// Whether an element between the target and the body can scroll by deltaX.
export function canScrollHorizontally(target: EventTarget | null, deltaX: number): boolean {
  let node = target instanceof Element ? target : null;
  while (node && node !== document.body) {
    const style = getComputedStyle(node);
    if ((style.overflowX === 'auto' || style.overflowX === 'scroll') && node.scrollWidth > node.clientWidth) {
      const max = node.scrollWidth - node.clientWidth;
      if ((deltaX < 0 && node.scrollLeft > 0) || (deltaX > 0 && node.scrollLeft < max)) return true;
    }
    node = node.parentElement;
  }
  return false;
}
