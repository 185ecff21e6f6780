// The rule that keeps the pages on the kit: outside web/src/kit and the bridge itself, no page
// imports the bridge's `invoke` (nor the whole bridge), subscribes with a spelled-out event name,
// or reaches the injected bridge object. Test files and their stand-ins may.
import { dirname, relative, resolve, sep } from "node:path";
import { API } from "typescript/unstable/sync";
import type { Expression, Node, SourceFile } from "typescript/unstable/ast";
import {
  isCallExpression,
  isExportDeclaration,
  isIdentifier,
  isImportDeclaration,
  isNamedExports,
  isNamedImports,
  isNamespaceImport,
  isNoSubstitutionTemplateLiteral,
  isPropertyAccessExpression,
  isStringLiteral,
  isTemplateExpression,
} from "typescript/unstable/ast/is";

export interface Finding {
  file: string;
  line: number;
  message: string;
}

// Paths relative to the pages' source folder, with forward slashes.
const BRIDGE = "bridge";
const exempt = (path: string) =>
  path.startsWith("kit/") ||
  path === "bridge.ts" ||
  /\.test\.tsx?$/.test(path) ||
  /^test-[^/]*\.tsx?$/.test(path) ||
  path.startsWith("testing/");

const literal = (e: Expression | undefined) =>
  !!e && (isStringLiteral(e) || isNoSubstitutionTemplateLiteral(e) || isTemplateExpression(e));

function fromBridge(specifier: Node, file: string, root: string): boolean {
  if (!isStringLiteral(specifier) || !specifier.text.startsWith(".")) return false;
  const target = relative(root, resolve(dirname(file), specifier.text)).split(sep).join("/");
  return target.replace(/\.(ts|js)$/, "") === BRIDGE;
}

export function checkFile(sf: SourceFile, root: string): Finding[] {
  const path = relative(root, sf.fileName).split(sep).join("/");
  if (exempt(path)) return [];
  const found: Finding[] = [];
  const report = (node: Node, message: string) =>
    found.push({ file: path, line: sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1, message });
  // Local names the bridge's `listen` goes by in this file (imports are top-level statements).
  const listens = new Set<string>();
  for (const node of sf.statements) {
    if (isImportDeclaration(node) && fromBridge(node.moduleSpecifier, sf.fileName, root)) {
      const bindings = node.importClause?.namedBindings;
      if (bindings && isNamespaceImport(bindings)) report(node, "the whole bridge is imported: use the kit");
      if (bindings && isNamedImports(bindings))
        for (const e of bindings.elements) {
          const imported = (e.propertyName ?? e.name).text;
          if (imported === "invoke") report(e, "invoke is imported from the bridge: call the kit's wrapper");
          if (imported === "listen") listens.add(e.name.text);
        }
    }
    if (isExportDeclaration(node) && node.moduleSpecifier && fromBridge(node.moduleSpecifier, sf.fileName, root)) {
      const clause = node.exportClause;
      if (!clause) report(node, "the whole bridge is exported again: use the kit");
      else if (isNamedExports(clause))
        for (const e of clause.elements)
          if ((e.propertyName ?? e.name).text === "invoke") report(e, "invoke is exported again: call the kit's wrapper");
    }
  }

  const visit = (node: Node): void => {
    if (isCallExpression(node) && isIdentifier(node.expression) && listens.has(node.expression.text))
      if (literal(node.arguments[0])) report(node, "an event name is spelled out: use its constant from kit/events");
    if (isPropertyAccessExpression(node) && isIdentifier(node.name) && node.name.text === "__LUMOVA__")
      report(node, "the injected bridge is reached directly: use the kit");
    node.forEachChild(visit);
  };
  visit(sf);
  return found;
}

// Every page source of the project whose tsconfig is given, under `root` (its source folder).
export function checkProject(tsconfig: string, root: string): Finding[] {
  const api = new API({ cwd: dirname(tsconfig) });
  try {
    const project = api.updateSnapshot({ openProject: tsconfig }).getProjects()[0];
    const found: Finding[] = [];
    let read = 0;
    for (const name of project?.program.getSourceFileNames() ?? []) {
      if (relative(root, name).startsWith("..") || name.includes("/node_modules/")) continue;
      const sf = project.program.getSourceFile(name);
      if (sf) found.push(...checkFile(sf, root));
      read++;
    }
    // A rule that read nothing would pass whatever the pages do.
    if (read === 0) throw new Error(`no source under ${root} in ${tsconfig}`);
    return found;
  } finally {
    api.close();
  }
}
