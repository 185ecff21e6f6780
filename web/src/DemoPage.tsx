import { useEffect, useState } from "react";
import { invoke } from "./bridge";

interface Language {
  language: string;
  system: string;
}

export default function DemoPage({ label }: { label: string }) {
  const [reply, setReply] = useState<string>("");
  const [error, setError] = useState<string>("");

  useEffect(() => {
    let live = true;
    invoke<Language>("app_language")
      .then((r) => live && setReply(`réponse du cœur pour « ${label} » : ${r.language}`))
      .catch((e: unknown) => live && setError(String(e)));
    return () => {
      live = false;
    };
  }, [label]);

  return (
    <main className="p-6 font-sans text-slate-900">
      <h1 className="text-2xl font-bold" data-testid="label">
        {label}
      </h1>
      {reply && (
        <p className="mt-2 text-slate-600" data-testid="reply">
          {reply}
        </p>
      )}
      {error && (
        <p className="mt-2 text-red-600" data-testid="error">
          {error}
        </p>
      )}
    </main>
  );
}
