import { afterEach } from "vitest";
import { installFakeBridge } from "./fakeBridge";

const bridge = installFakeBridge();
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => bridge.reset());
