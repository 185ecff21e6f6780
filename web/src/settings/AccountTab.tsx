// The account tab: who is signed in, and the way out.
import { useEffect, useState } from "react";
import { uiCatalog } from "../i18n";
import { accountLogout, accountRefresh, ignore, KeyButton, SettingRow, SettingsSection, translateError } from "../kit";
import type { TabProps } from "./tabProps";
import { useOnce } from "../skills/once";

// The row names the snapshot's address, else the stored account's.
export function accountEmail(me: unknown, stored: string | undefined): string {
  const email = me && typeof me === "object" ? (me as { email?: unknown }).email : undefined;
  return typeof email === "string" && email !== "" ? email : (stored ?? "");
}

export function AccountTab(props: TabProps) {
  const { settings } = props;
  const t = uiCatalog.settings;
  const [error, setError] = useState<string | null>(null);
  const once = useOnce();
  useEffect(() => {
    once("refresh", [], () => ignore(accountRefresh()));
  }, [once]);
  const logout = async () => {
    setError(null);
    try {
      await accountLogout();
    } catch (err) {
      setError(translateError(err));
    }
  };
  if (!settings.account || settings.accountMe == null) {
    const tester = !!settings.remoteToken && settings.remoteToken.trim() !== "";
    return (
      <SettingsSection>
        <SettingRow title={tester ? t.noAccount.tester : t.noAccount.none} detail={t.noAccount.detail} />
      </SettingsSection>
    );
  }
  return (
    <SettingsSection>
      <SettingRow
        title={<span data-testid="account-row">{accountEmail(settings.accountMe, settings.account.email)}</span>}
        detail={t.account.loginDetail}
        control={
          <KeyButton variant="white" onClick={() => void logout()}>
            {t.account.logout}
          </KeyButton>
        }
      />
      {error && (
        <p role="alert" className="px-4 pb-3 text-[13px] text-destructive">
          {error}
        </p>
      )}
    </SettingsSection>
  );
}
