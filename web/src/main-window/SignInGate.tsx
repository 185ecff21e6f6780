// The sign-in gate: an e-mail, then the six-digit code it receives.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { listen, readClipboardText, SHELL_EVENTS } from "../bridge";
import { uiCatalog } from "../i18n";
import { accountRequestCode, accountVerify, CodeInput, KeyButton, LinkButton, translateError } from "../kit";
import { clipboardCode } from "./rules";
import { useMounted, useOnce } from "../skills/once";

export const RESEND_SECONDS = 30;

function Card(props: { children: React.ReactNode }) {
  return (
    <div className="mx-auto w-full max-w-[520px] rounded-2xl border border-filet bg-white p-8" style={{ marginTop: "8vh" }}>
      {props.children}
    </div>
  );
}

export function EmailStep(props: {
  email: string;
  onEmail: (email: string) => void;
  onSent: () => void;
}) {
  const t = uiCatalog.settings.gate;
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (sending || props.email.trim() === "") return;
    setError(null);
    setSending(true);
    try {
      await accountRequestCode(props.email.trim());
      props.onSent();
    } catch (err) {
      setError(translateError(err));
    } finally {
      setSending(false);
    }
  };
  return (
    <Card>
      <div className="font-mono text-xs uppercase tracking-[0.12em] text-bleu">{t.eyebrow}</div>
      <h1 className="mt-2 font-titre text-2xl font-bold text-encre">{t.title}</h1>
      <p className="mt-2 text-sm text-gris">{t.detail}</p>
      <form className="mt-6 flex flex-col gap-2" onSubmit={submit} noValidate>
        <label htmlFor="account-email" className="text-sm font-medium text-encre">
          {t.email}
        </label>
        <input
          id="account-email"
          type="email"
          autoFocus
          autoComplete="email"
          placeholder={t.emailPlaceholder}
          value={props.email}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? "account-email-error" : undefined}
          onChange={(e) => props.onEmail(e.target.value)}
          className="h-10 rounded-[10px] border border-input px-3 text-sm aria-[invalid=true]:border-destructive"
        />
        {error && (
          <p id="account-email-error" role="alert" className="text-[13px] text-destructive">
            {error}
          </p>
        )}
        <KeyButton type="submit" disabled={sending || props.email.trim() === ""} className="mt-2 self-start">
          {sending ? t.sending : t.send}
        </KeyButton>
      </form>
      <p className="mt-4 text-[13px] text-gris">{t.privacy}</p>
    </Card>
  );
}

export function CodeStep(props: { email: string; onBack: () => void; onVerified: (reply: unknown) => void }) {
  const t = uiCatalog.settings.code;
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [countdown, setCountdown] = useState(RESEND_SECONDS);
  const [found, setFound] = useState<string | null>(null);
  const verifying = useRef(false);
  const once = useOnce();
  const mounted = useMounted();

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  useEffect(() => {
    const look = () => {
      readClipboardText()
        .then((text) => {
          const c = clipboardCode(text);
          if (mounted.current && c) setFound(c);
        })
        .catch(() => undefined);
    };
    // The clipboard is read once when the step appears (strict mode's second run included).
    once("look", [], look);
    const off = listen<boolean>(SHELL_EVENTS.focus, (e) => {
      if (e.payload === true) look();
    });
    return () => {
      void off.then((f) => f()).catch(() => undefined);
    };
  }, [once, mounted]);

  const verify = useCallback(
    async (value: string) => {
      // The paste offer and the sixth typed digit may both ask: one verification at a time.
      if (verifying.current) return;
      verifying.current = true;
      setBusy(true);
      setError(null);
      try {
        const reply = await accountVerify(props.email, value);
        props.onVerified(reply);
      } catch (err) {
        setError(translateError(err));
        setCode("");
        refocus.current = true;
      } finally {
        verifying.current = false;
        setBusy(false);
      }
    },
    [props],
  );

  // The field is disabled while a code is checked, which takes the focus away when the reply is
  // slow enough to be drawn: after a refused code the next one is typed straight in again.
  const refocus = useRef(false);
  useEffect(() => {
    if (busy || !refocus.current) return;
    refocus.current = false;
    document.getElementById("account-code")?.focus();
  }, [busy]);

  const resend = async () => {
    setError(null);
    try {
      await accountRequestCode(props.email);
      setCountdown(RESEND_SECONDS);
    } catch (err) {
      setError(translateError(err));
    }
  };

  return (
    <Card>
      <h1 className="font-titre text-2xl font-bold text-encre">{t.title}</h1>
      <p className="mt-2 text-sm text-gris">
        {t.sentTo(props.email)}{" "}
        <LinkButton onClick={props.onBack}>{t.change}</LinkButton>
      </p>
      <div className="mt-6 flex flex-wrap items-center gap-4">
        <CodeInput
          id="account-code"
          label={t.label}
          value={code}
          autoFocus
          disabled={busy}
          onChange={(v) => setCode(v.replace(/[^0-9]/g, "").slice(0, 6))}
          onComplete={(v) => void verify(v)}
        />
        {found && code === "" && (
          <button
            type="button"
            onClick={() => {
              setCode(found);
              void verify(found);
            }}
            className="h-10 rounded-[10px] bg-bleu-pale px-4 text-sm font-semibold text-bleu"
          >
            {t.paste(`${found.slice(0, 3)} ${found.slice(3)}`)}
          </button>
        )}
      </div>
      {error && (
        <p role="alert" className="mt-2 text-[13px] text-destructive">
          {error}
        </p>
      )}
      <p className="mt-4 text-[13px] text-gris">
        {t.notReceived}{" "}
        {countdown > 0 ? (
          <span className="text-gris-clair">{t.resendIn(countdown)}</span>
        ) : (
          <LinkButton onClick={() => void resend()} className="text-[13px]">
            {t.resend}
          </LinkButton>
        )}
      </p>
      <p className="mt-2 text-[13px] text-gris">{t.validity}</p>
    </Card>
  );
}

export function SignInGate(props: { onVerified: (reply: unknown, email: string) => void }) {
  const [email, setEmail] = useState("");
  const [step, setStep] = useState<"email" | "code">("email");
  return step === "email" ? (
    <EmailStep email={email} onEmail={setEmail} onSent={() => setStep("code")} />
  ) : (
    <CodeStep email={email.trim()} onBack={() => setStep("email")} onVerified={(r) => props.onVerified(r, email.trim())} />
  );
}
