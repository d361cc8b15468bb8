// The framework's window calls on the current window.
import { invokeCommand } from "../bridge";

export const minimize = () => invokeCommand<void>("plugin:window|minimize");
export const close = () => invokeCommand<void>("plugin:window|close");
// 2 is the informational level: a gentle request, not a critical one.
export const requestUserAttention = () => invokeCommand<void>("plugin:window|request_user_attention", { value: 2 });
