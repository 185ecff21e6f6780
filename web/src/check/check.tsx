// A page for the shell's tests only (never linked): the kit's parts that touch the policy and the
// fonts, mounted at once, with a count of the policy's refusals.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";

declare global {
  interface Window {
    __policyViolations?: string[];
    __codeInputFocused?: boolean;
  }
}

const violations: string[] = [];
window.__policyViolations = violations;
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push(`${e.violatedDirective} ${e.blockedURI}`);
});

// The dialog then takes the focus into itself, so the code input's focus is recorded when it comes.
document.addEventListener("focusin", (e) => {
  if (e.target instanceof HTMLElement && e.target.hasAttribute("data-input-otp")) window.__codeInputFocused = true;
});

async function start() {
  await import("../fonts");
  await import("../index.css");
  const { KeySelect, Dialog, CodeInput } = await import("../kit/page");

  function Check() {
    const [value, setValue] = useState("b");
    const [code, setCode] = useState("");
    return (
      <div className="p-4">
        <p className="font-sans" data-family="Inter Variable">Inter : portez ce vieux whisky</p>
        <p className="font-titre font-semibold" data-family="Sora">Sora 600 : portez ce vieux whisky</p>
        <p className="font-titre font-bold">Sora 700 : portez ce vieux whisky</p>
        <p className="font-mono" data-family="Geist Mono Variable">Geist Mono : 0123456789</p>
        <CodeInput value={code} onChange={setCode} autoFocus label="code" />
        <KeySelect
          value={value}
          onChange={setValue}
          open
          options={[
            { value: "a", label: "Premier" },
            { value: "b", label: "Deuxième" },
          ]}
          separator={1}
        />
        <Dialog open onOpenChange={() => undefined} title="Dialogue" description="Ouvert" closeLabel="Fermer" />
      </div>
    );
  }

  const root = document.getElementById("root");
  if (root)
    createRoot(root).render(
      <StrictMode>
        <Check />
      </StrictMode>,
    );
}

void start();
