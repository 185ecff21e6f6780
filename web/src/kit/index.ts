// The shared kit of both pages.
export * from "./commands";
export * from "./events";
export * from "./predicates";
export * from "./errors";
export * from "./accelerators";
export * from "./dates";
export * from "./codes";
export * from "./keyface";
export * from "./keys";
export * from "./Illustration";
export * from "./page";
export { readClipboardText, writeClipboardText } from "../bridge";
