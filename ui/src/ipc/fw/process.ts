import { invokeCommand } from "../bridge";

export const exit = (code: number) => invokeCommand<void>("plugin:process|exit", { code });
