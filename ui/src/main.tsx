import { createRoot } from "react-dom/client";
import { Shell } from "./Shell";
import "./styles.css";

// No context menu, except where text can be typed or selected.
document.addEventListener("contextmenu", (e) => {
  const el = e.target instanceof Element ? e.target : null;
  if (el?.closest("input, textarea, .selectable")) return;
  e.preventDefault();
});
// A file dropped on the window must never replace the page.
for (const type of ["dragover", "drop"] as const) document.addEventListener(type, (e) => e.preventDefault());

createRoot(document.getElementById("root")!).render(<Shell />);
