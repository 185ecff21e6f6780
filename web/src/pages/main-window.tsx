// The main window's page.
import { uiCatalog } from "../i18n";
import { PageTitle } from "../kit/page";

export default function MainWindow() {
  return (
    <main className="p-8">
      <PageTitle>{uiCatalog.settings.title}</PageTitle>
    </main>
  );
}
