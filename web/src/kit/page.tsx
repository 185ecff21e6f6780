// The page kit of the main window's screens: the controls over the UI library's accessible
// primitives, and the light layout parts.
import { type ReactNode } from "react";
import { Dialog as DialogPrimitive, RadioGroup, Select, Switch as SwitchPrimitive, Tabs } from "radix-ui";
import { OTPInput, REGEXP_ONLY_DIGITS, type SlotProps } from "input-otp";
import { Check, ChevronDown, X } from "lucide-react";
import { codeFromPaste } from "./codes";
import { presets, presetStyle } from "./keyface";

export * from "./layout";

const cx = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(" ");

export interface Option<T extends string> {
  value: T;
  label: ReactNode;
}

export function SegmentedControl<T extends string>(props: {
  options: Option<T>[];
  value: T;
  onChange: (value: T) => void;
  label: string;
  className?: string;
}) {
  return (
    <RadioGroup.Root
      aria-label={props.label}
      value={props.value}
      onValueChange={(v) => props.onChange(v as T)}
      orientation="horizontal"
      className={cx("inline-flex rounded-[12px] border border-filet bg-alterne p-1", props.className)}
    >
      {props.options.map((o) => (
        <RadioGroup.Item
          key={o.value}
          value={o.value}
          className="h-8 rounded-[9px] px-4 text-sm text-gris data-[state=checked]:bg-white data-[state=checked]:text-encre data-[state=checked]:shadow-sm data-[state=checked]:ring-1 data-[state=checked]:ring-filet"
        >
          {o.label}
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}

const AUTO = "__auto";

export interface Choice<T extends string> {
  value: T | null;
  title: ReactNode;
  detail?: ReactNode;
  disabled?: boolean;
  adornment?: ReactNode;
}

export function ChoiceList<T extends string>(props: {
  choices: Choice<T>[];
  value: T | null;
  onChange: (value: T | null) => void;
  label: string;
  className?: string;
}) {
  return (
    <RadioGroup.Root
      aria-label={props.label}
      value={props.value ?? AUTO}
      onValueChange={(v) => props.onChange(v === AUTO ? null : (v as T))}
      className={cx("flex flex-col gap-2", props.className)}
    >
      {props.choices.map((c) => (
        <RadioGroup.Item
          key={c.value ?? AUTO}
          value={c.value ?? AUTO}
          disabled={c.disabled}
          className="flex items-center gap-3 rounded-lg border border-filet px-4 py-3 text-left disabled:opacity-50 data-[state=checked]:border-bleu data-[state=checked]:bg-bleu-pale"
        >
          <span className="flex-1">
            <span className="block text-sm font-semibold text-encre">{c.title}</span>
            {c.detail && <span className="block text-[13px] text-gris">{c.detail}</span>}
          </span>
          {c.adornment}
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}

export function TabBar<T extends string>(props: {
  tabs: Option<T>[];
  value: T;
  onChange: (value: T) => void;
  label: string;
  className?: string;
  // The id of the element that shows the selected tab's content: the selected tab points at it
  // (without it, each tab would point at a panel that does not exist).
  panelId?: string;
}) {
  return (
    <Tabs.Root value={props.value} onValueChange={(v) => props.onChange(v as T)}>
      <Tabs.List
        aria-label={props.label}
        className={cx("flex w-full gap-7 overflow-x-auto border-b border-filet", props.className)}
      >
        {props.tabs.map((t) => (
          <Tabs.Trigger
            key={t.value}
            value={t.value}
            aria-controls={t.value === props.value ? props.panelId : undefined}
            className="relative whitespace-nowrap pb-2.5 text-[15px] text-gris data-[state=active]:font-semibold data-[state=active]:text-encre data-[state=active]:after:absolute data-[state=active]:after:inset-x-0 data-[state=active]:after:-bottom-px data-[state=active]:after:h-0.5 data-[state=active]:after:bg-encre"
          >
            {t.label}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
    </Tabs.Root>
  );
}

export interface KeySelectOption {
  value: string;
  label?: ReactNode;
  icon?: ReactNode;
  buttonIcon?: ReactNode;
}

export function KeySelect(props: {
  id?: string;
  value: string;
  options: KeySelectOption[];
  onChange: (value: string) => void;
  onOpenChange?: (open: boolean) => void;
  separator?: number;
  open?: boolean;
  className?: string;
  // The open list's name (a listbox must have one); the row's title.
  label?: string;
}) {
  const chosen = props.options.find((o) => o.value === props.value);
  return (
    <Select.Root value={props.value} onValueChange={props.onChange} onOpenChange={props.onOpenChange} open={props.open}>
      <Select.Trigger
        id={props.id}
        className={cx(
          "touche inline-flex h-9 max-w-[320px] items-center gap-2 rounded-[9px] px-3 text-sm",
          props.className,
        )}
        style={presetStyle(presets.keySelect)}
      >
        {chosen?.buttonIcon ?? chosen?.icon}
        <span className="truncate">{chosen?.label ?? props.value}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          aria-label={props.label}
          position="popper"
          align="end"
          sideOffset={6}
          className="z-50 min-w-[var(--radix-select-trigger-width)] rounded-lg border border-filet bg-white p-1 shadow-lg"
        >
          <Select.Viewport>
            {props.options.map((o, i) => (
              <div key={o.value}>
                {props.separator === i && <Select.Separator className="my-1 h-px bg-filet" />}
                <Select.Item
                  value={o.value}
                  className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-alterne data-[state=checked]:font-semibold"
                >
                  {o.icon}
                  <Select.ItemText>{o.label ?? o.value}</Select.ItemText>
                  <Select.ItemIndicator className="ml-auto">
                    <Check size={14} aria-hidden="true" />
                  </Select.ItemIndicator>
                </Select.Item>
              </div>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}

export function Switch(props: {
  id?: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <SwitchPrimitive.Root
      id={props.id}
      checked={props.checked}
      onCheckedChange={props.onCheckedChange}
      disabled={props.disabled}
      aria-label={props.label}
      className="relative h-6 w-10 rounded-full bg-input transition-colors disabled:opacity-50 data-[state=checked]:bg-bleu"
    >
      <SwitchPrimitive.Thumb className="block h-5 w-5 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
    </SwitchPrimitive.Root>
  );
}

export function Dialog(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  closeLabel: string;
}) {
  return (
    <DialogPrimitive.Root open={props.open} onOpenChange={props.onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-encre/30" />
        <DialogPrimitive.Content className="fixed left-1/2 top-1/2 z-50 w-[min(92vw,440px)] -translate-x-1/2 -translate-y-1/2 rounded-2xl bg-white p-6 shadow-xl">
          <DialogPrimitive.Title className="font-titre text-lg font-semibold">{props.title}</DialogPrimitive.Title>
          {props.description ? (
            <DialogPrimitive.Description className="mt-2 text-sm text-gris">{props.description}</DialogPrimitive.Description>
          ) : (
            <DialogPrimitive.Description />
          )}
          {props.children}
          <DialogPrimitive.Close aria-label={props.closeLabel} className="absolute right-4 top-4 text-gris">
            <X size={16} aria-hidden="true" />
          </DialogPrimitive.Close>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

// The main window's sign-in card has room for large boxes; the bar's row does not.
const SLOT_SIZES = {
  large: { box: "h-16 w-[52px] rounded-xl text-[28px]", caret: "h-8" },
  compact: { box: "h-9 w-8 rounded-md text-[17px]", caret: "h-4" },
} as const;

function Slot(props: SlotProps & { size: keyof typeof SLOT_SIZES }) {
  const size = SLOT_SIZES[props.size];
  return (
    <div
      className={cx(
        "flex items-center justify-center border border-input bg-white font-mono",
        size.box,
        props.isActive && "ring-2 ring-bleu",
      )}
      data-testid="code-slot"
    >
      {props.char}
      {props.hasFakeCaret && <div className={cx("w-px animate-pulse bg-encre", size.caret)} />}
    </div>
  );
}

export function CodeInput(props: {
  value: string;
  onChange: (value: string) => void;
  onComplete?: (value: string) => void;
  id?: string;
  label?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  size?: keyof typeof SLOT_SIZES;
}) {
  const size = props.size ?? "large";
  return (
    <OTPInput
      id={props.id}
      aria-label={props.label}
      maxLength={6}
      pattern={REGEXP_ONLY_DIGITS}
      value={props.value}
      onChange={props.onChange}
      onComplete={props.onComplete}
      // A copied code often keeps its space or hyphen ("482 913"), or comes with its sentence.
      onPaste={(e) => {
        e.preventDefault();
        const code = codeFromPaste(e.clipboardData.getData("text/plain"));
        if (code !== null) props.onChange(code);
      }}
      disabled={props.disabled}
      autoFocus={props.autoFocus}
      containerClassName="flex items-center gap-2"
      render={({ slots }) => (
        <>
          <div className="flex gap-1.5">
            {slots.slice(0, 3).map((s, i) => (
              <Slot key={i} {...s} size={size} />
            ))}
          </div>
          <div className="h-0.5 w-3 rounded bg-gris-clair" aria-hidden="true" />
          <div className="flex gap-1.5">
            {slots.slice(3).map((s, i) => (
              <Slot key={i} {...s} size={size} />
            ))}
          </div>
        </>
      )}
    />
  );
}
