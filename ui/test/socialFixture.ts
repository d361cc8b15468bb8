import { act, type ReactNode } from "react";
import { render } from "./render";

// Views of the social tests hold window listeners, so each is unmounted, not just cleared.
const mounted: ReturnType<typeof render>[] = [];
export function mount(node: ReactNode, preference?: string) {
  const view = render(node, preference);
  mounted.push(view);
  return view;
}
export function unmountAll() {
  mounted.splice(0).forEach((v) => v.unmount());
  document.body.innerHTML = "";
}

// Sets an input's value the way typing does, so React sees the change.
export function type(el: Element | null, value: string) {
  const input = el as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
