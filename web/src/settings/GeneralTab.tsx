// The general tab: language, review, version, guide, support and the advanced rows.
import { useEffect, useState } from "react";
import { Monitor } from "lucide-react";
import { appVersion } from "../bridge";
import { languageNames, setLanguage, systemLanguage, uiCatalog, uiLanguages, type UiLanguage } from "../i18n";
import {
  getAutostart,
  ignore,
  installId,
  KeyButton,
  KeySelect,
  openUrl,
  restartGuide,
  SegmentedControl,
  setAutostart,
  setDictationDirectInsert,
  setDirectInsert,
  setKeepInClipboard,
  setSendTo,
  Disclosure,
  SettingRow,
  SettingsSection,
  Switch,
} from "../kit";
import { isSendTarget, sendTargets } from "../connectors";
import type { SendTarget } from "../records";
import { apply, applyInOrder } from "./apply";
import { Flag } from "./flags";
import type { TabProps } from "./tabProps";
import { languageValue, reviewChoice, reviewFlags, SUPPORT_EMAIL, supportUrl, type Review } from "./wording";
import { useMounted, useOnce } from "../skills/once";


const sendTargetTitle = (target: SendTarget) =>
  ({ gmail: "Gmail", outlook: "Outlook", mailto: uiCatalog.panels.send.mailApp, whatsapp: "WhatsApp" })[target];

export function GeneralTab(props: TabProps) {
  const { settings, reload } = props;
  const g = uiCatalog.settings.general;
  const l = uiCatalog.settings.language;
  const [version, setVersion] = useState<string | null>(null);
  const [install, setInstall] = useState<string | null>(null);
  const [autostart, setAutostartShown] = useState<boolean | null>(null);
  const [autostartError, setAutostartError] = useState<string | null>(null);

  const once = useOnce();
  const mounted = useMounted();
  useEffect(() => {
    // Read once per mount (strict mode's second run included).
    once("read", [], () => {
      appVersion()
        .then((v) => mounted.current && setVersion(v))
        .catch(() => undefined);
      installId()
        .then((id) => mounted.current && setInstall(typeof id === "string" && id !== "" ? id : null))
        .catch(() => undefined);
      getAutostart()
        .then((on) => mounted.current && setAutostartShown(on === true))
        .catch(() => undefined);
    });
  }, [once, mounted]);

  const languageOptions = [
    {
      value: "system",
      label: l.system(languageNames[systemLanguage]),
      icon: <Monitor size={16} aria-hidden="true" />,
      buttonIcon: <Flag language={systemLanguage} />,
    },
    ...uiLanguages.map((code) => ({ value: code, label: languageNames[code], icon: <Flag language={code} /> })),
  ];
  const review = reviewChoice(settings);
  const sendValue = isSendTarget(settings.sendTo) ? settings.sendTo : "ask";

  const toggleAutostart = async (enabled: boolean) => {
    try {
      await setAutostart(enabled);
      setAutostartShown(enabled);
      setAutostartError(null);
    } catch (err) {
      setAutostartError(String(err instanceof Error ? err.message : err));
    }
  };

  return (
    <>
      <SettingsSection>
        <SettingRow
          title={l.title}
          detail={l.detail}
          htmlFor="language"
          control={
            <KeySelect
              id="language"
              label={l.title}
              value={languageValue(settings.language)}
              options={languageOptions}
              separator={1}
              onChange={(v) => ignore(setLanguage(v === "system" ? null : (v as UiLanguage)))}
            />
          }
        />
        <SettingRow
          title={g.review}
          detail={g.reviewDetails[review]}
          control={
            <SegmentedControl<Review>
              label={g.review}
              value={review}
              options={(["always", "dictation", "never"] as const).map((value) => ({ value, label: g.reviews[value] }))}
              onChange={(choice) => {
                const [direct, dictation] = reviewFlags[choice];
                void applyInOrder([() => setDirectInsert(direct), () => setDictationDirectInsert(dictation)], reload);
              }}
            />
          }
        />
      </SettingsSection>
      <SettingsSection>
        <SettingRow title={`lumova ${version ?? ""}`.trim()} detail={g.atLaunch} />
        <SettingRow
          title={g.guide}
          detail={g.guideDetail}
          control={
            <KeyButton variant="white" onClick={() => ignore(restartGuide())}>
              {g.guideRedo}
            </KeyButton>
          }
        />
        <SettingRow
          title={g.question}
          detail={SUPPORT_EMAIL}
          control={
            <KeyButton variant="white" onClick={() => ignore(openUrl(supportUrl(SUPPORT_EMAIL, install)))}>
              {g.support}
            </KeyButton>
          }
        />
      </SettingsSection>
      <Disclosure label={uiCatalog.settings.advanced}>
        <SettingsSection>
          {autostart !== null && (
            <SettingRow
              title={g.autostart}
              htmlFor="autostart"
              detail={autostartError ? <span className="text-destructive">{autostartError}</span> : g.autostartDetail}
              control={
                <Switch id="autostart" label={g.autostart} checked={autostart} onCheckedChange={(on) => void toggleAutostart(on)} />
              }
            />
          )}
          <SettingRow
            title={g.keepInClipboard}
            detail={g.keepInClipboardDetail}
            htmlFor="keep-clipboard"
            control={
              <Switch
                id="keep-clipboard"
                label={g.keepInClipboard}
                checked={settings.keepInClipboard !== false}
                onCheckedChange={(on) => void apply(() => setKeepInClipboard(on), reload)}
              />
            }
          />
          <SettingRow
            title={g.sendTo}
            detail={g.sendToDetail}
            htmlFor="send-to"
            control={
              <KeySelect
                id="send-to"
                label={g.sendTo}
                value={sendValue}
                separator={1}
                options={[
                  { value: "ask", label: g.sendToAsk },
                  ...sendTargets.map((target) => ({ value: target, label: sendTargetTitle(target) })),
                ]}
                onChange={(v) => void apply(() => setSendTo(v === "ask" ? null : (v as SendTarget)), reload)}
              />
            }
          />
        </SettingsSection>
      </Disclosure>
    </>
  );
}
