// The main window's page.
import { languageNames, systemLanguage, uiCatalog } from "../i18n";
import { PageTitle } from "../kit/layout";

export default function MainWindow() {
  return (
    <main className="p-8">
      <PageTitle>{uiCatalog.settings.title}</PageTitle>
      <p className="mt-2 text-sm text-gris" data-testid="system-language">
        {uiCatalog.settings.language.system(languageNames[systemLanguage])}
      </p>
    </main>
  );
}
