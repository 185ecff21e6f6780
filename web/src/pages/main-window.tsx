// The main window's page.
export { default } from "../main-window/MainWindow";
