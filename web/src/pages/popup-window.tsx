// The floating bar's page.
export { default } from "../popup-window";
