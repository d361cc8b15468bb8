import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { fake } from "./fakeBridge";

beforeAll(async () => {
  fake().answers.set("get_catalog", () => new Promise(() => undefined));
  const root = document.createElement("div");
  root.id = "root";
  document.body.appendChild(root);
  await act(async () => void (await import("../src/main")));
});

const fire = (target: Element, type: string) => {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e.defaultPrevented;
};

describe("bootstrap", () => {
  it("renders the Shell into #root", () => {
    expect(document.querySelector("#root [data-face='loading']")).not.toBeNull();
  });

  it("keeps the context menu only where text can be typed or selected", () => {
    const make = (html: string) => {
      const box = document.createElement("div");
      box.innerHTML = html;
      document.body.appendChild(box);
      return box.querySelector("[data-t]")!;
    };
    expect(fire(make("<div data-t>plain</div>"), "contextmenu")).toBe(true);
    expect(fire(make("<input data-t>"), "contextmenu")).toBe(false);
    expect(fire(make("<textarea data-t></textarea>"), "contextmenu")).toBe(false);
    expect(fire(make("<p class='selectable'><b data-t>mail@orvellin.net</b></p>"), "contextmenu")).toBe(false);
  });

  it("never lets a drag or a drop reach the engine's default", () => {
    expect(fire(document.body, "dragover")).toBe(true);
    expect(fire(document.body, "drop")).toBe(true);
  });
});
