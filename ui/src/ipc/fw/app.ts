import { invokeCommand } from "../bridge";

export const version = () => invokeCommand<string>("plugin:app|version");
