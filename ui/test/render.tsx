import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { I18nProvider } from "../src/i18n/I18nProvider";

// Renders into a fresh element under a Russian text layer; returns the element and an unmount.
export function render(node: ReactNode, preference = "ru") {
  const el = document.createElement("div");
  document.body.appendChild(el);
  let root: Root;
  act(() => {
    root = createRoot(el);
    root.render(<I18nProvider preference={preference}>{node}</I18nProvider>);
  });
  return {
    el,
    rerender(next: ReactNode) {
      act(() => root.render(<I18nProvider preference={preference}>{next}</I18nProvider>));
    },
    unmount() {
      act(() => root.unmount());
      el.remove();
    },
  };
}

export const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));
