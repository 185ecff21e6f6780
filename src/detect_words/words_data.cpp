// The date words of the eight languages, as each language writes them. Constant data.
#include "detect_words/words.hpp"

namespace lumova::detect {

namespace {

// fr
constexpr RelativeDay fr_relative_days[] = {
    {RelativeKind::Days, 0, "aujourd'hui", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "après-demain", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "après demain", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "demain", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "ce matin", DayPart::Morning},
    {RelativeKind::Days, 0, "cet après-midi", DayPart::Afternoon},
    {RelativeKind::Days, 0, "ce soir", DayPart::Afternoon},
    {RelativeKind::Days, -1, "hier", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "avant-hier", DayPart::NoDayPart},
    {RelativeKind::Days, 7, "dans huit jours", DayPart::NoDayPart},
    {RelativeKind::Days, 14, "dans quinze jours", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "fin de la semaine", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "fin du mois", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "fin de mois", DayPart::NoDayPart}};
// French puts these after the weekday ("lundi prochain"), and fr_words leaves next_before empty.
// Both genders are spelled out, since nothing here derives one from the other.
constexpr std::string_view fr_next_after[] = {"prochain", "prochaine", "qui vient"};
// These name the week rather than qualify the day: "lundi de la semaine prochaine" is the Monday
// of that week. The second entry is the tail of the first, so a search has to prefer the longer
// one to take in the "de".
constexpr std::string_view fr_next_week_after[] = {"de la semaine prochaine",
                                                   "la semaine prochaine"};
// Holds both kinds of phrase, the word on the day ("lundi dernier") and the word on the week
// ("lundi de la semaine dernière"): the record has a next_week_after list but no such list for the
// past.
constexpr std::string_view fr_last_after[] = {"dernier", "passé", "de la semaine dernière",
                                              "la semaine dernière", "de la semaine passée"};
// Opens a distance from today, followed by a number and a unit: "dans deux semaines" has its 2 in
// fr_number_words and its unit in fr_week_units. "d'ici" is also a deadline prefix below.
constexpr std::string_view fr_in_words[] = {"dans", "d'ici"};
// The number words stop at five. "dans huit jours" and "dans quinze jours" are not built from
// parts: they are rows of fr_relative_days with the offsets 7 and 14, not 8 and 15.
constexpr NumberWord fr_number_words[] = {{"un", 1},    {"une", 1},    {"deux", 2},
                                          {"trois", 3}, {"quatre", 4}, {"cinq", 5}};
// Singular and plural are both needed, as nothing here forms a plural: "un jour", "deux jours".
constexpr std::string_view fr_day_units[] = {"jours", "jour"};
constexpr std::string_view fr_week_units[] = {"semaines", "semaine"};
// Words that lead into a numbered day ("le 3 mars"). "pour le" and "jusqu'au" also stand in
// fr_deadline_prefixes, so a change to one of them may belong in both lists.
constexpr std::string_view fr_date_prefixes[] = {"le", "pour le", "dès le", "à partir du",
                                                 "jusqu'au"};
// "midi" is also the end of "après-midi", a day part below, so a search for it needs a word
// boundary that does not accept the hyphen.
constexpr std::string_view fr_noon_words[] = {"midi"};
constexpr std::string_view fr_midnight_words[] = {"minuit"};
// Connectors that point to a time fairly clearly ("à 9 h"); words with many other uses are kept
// apart in the weak list.
constexpr std::string_view fr_time_connectors[] = {"à", "vers", "aux alentours de", "à partir de"};
// "a" and "des" are "à" and "dès" typed without accents. normalize_date_text would turn "à" into
// "a" as well, so the difference between the strong and the weak list survives only in text
// compared with its accents.
constexpr std::string_view fr_weak_time_connectors[] = {"a", "dès", "des", "de", "pour", "entre"};
// day_part_of compares the whole phrase, so "du matin" needs its own row beside "matin". DayPart
// has no evening value: "soir" and "en soirée" count as Afternoon, the half of the day after noon.
constexpr DayPartWord fr_day_part_words[] = {{"matin", DayPart::Morning},
                                             {"du matin", DayPart::Morning},
                                             {"en matinée", DayPart::Morning},
                                             {"en fin de matinée", DayPart::Morning},
                                             {"après-midi", DayPart::Afternoon},
                                             {"aprem", DayPart::Afternoon},
                                             {"de l'après-midi", DayPart::Afternoon},
                                             {"dans l'après-midi", DayPart::Afternoon},
                                             {"en début d'après-midi", DayPart::Afternoon},
                                             {"en fin d'après-midi", DayPart::Afternoon},
                                             {"soir", DayPart::Afternoon},
                                             {"du soir", DayPart::Afternoon},
                                             {"en soirée", DayPart::Afternoon},
                                             {"dans la soirée", DayPart::Afternoon}};
// The weekday takes one of these in front ("le lundi", "ce lundi"). "le" is also a date prefix.
constexpr std::string_view fr_weekday_articles[] = {"le", "ce"};
// Longer and shorter forms stand side by side, such as "avant le" and "avant", because the article
// may be missing: "avant le 3 mars", but "avant lundi".
constexpr std::string_view fr_deadline_prefixes[] = {
    "avant le", "avant",   "au plus tard le", "au plus tard", "d'ici le",    "d'ici",
    "jusqu'au", "jusqu'à", "pour le",         "pour",         "date limite", "échéance"};
// These signal a deadline without having to touch the date, as "à payer" or "penser à" do.
// "échéance", "date limite" and "au plus tard" are in the prefix list too.
constexpr std::string_view fr_deadline_words[] = {
    "échéance",  "date limite", "deadline",     "au plus tard",  "à rendre",
    "à envoyer", "à payer",     "à régler",     "à renvoyer",    "relancer",
    "rappeler",  "penser à",    "n'oublie pas", "ne pas oublier"};
// A time may stand away from its date in a sentence that speaks of a meeting
// (SentenceIndex::has_meeting_words), so each entry widens where a time can be picked up. Everyday
// words such as "point" or "appel" widen it a good deal.
constexpr std::string_view fr_meeting_words[] = {
    "rendez-vous", "rdv",          "réunion",   "point",      "visio",        "visioconférence",
    "appel",       "call",         "entretien", "rencontre",  "déjeuner",     "dîner",
    "café",        "meeting",      "se voir",   "on se voit", "se retrouver", "atelier",
    "séance",      "consultation", "démo"};

// en
constexpr RelativeDay en_relative_days[] = {
    {RelativeKind::Days, 0, "today", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "the day after tomorrow", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "tomorrow", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "tmrw", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "this morning", DayPart::Morning},
    {RelativeKind::Days, 0, "this afternoon", DayPart::Afternoon},
    {RelativeKind::Days, 0, "this evening", DayPart::Afternoon},
    {RelativeKind::Days, 0, "tonight", DayPart::Afternoon},
    {RelativeKind::Days, 0, "end of day", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "end of the day", DayPart::NoDayPart},
    {RelativeKind::Days, -1, "yesterday", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "the day before yesterday", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "end of the week", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "end of this week", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "end of the month", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "end of this month", DayPart::NoDayPart}};
// English puts these before the weekday ("next Monday"), and en_words leaves next_after empty.
// "this" is in en_weekday_articles as well, where it is just a lead-in to the day.
constexpr std::string_view en_next_before[] = {"next", "this", "this coming", "coming"};
// Follows the weekday, as in "Monday next week" or "Monday of next week". Unlike "next Monday", it
// settles which week is meant.
constexpr std::string_view en_next_week_after[] = {"next week", "of next week"};
// "last Monday" belongs here and "Monday last week" in en_last_after; the side of the weekday a
// phrase stands on decides its list.
constexpr std::string_view en_last_before[] = {"last", "this past", "past"};
constexpr std::string_view en_last_after[] = {"last week", "of last week"};
// "within two days" and "in two days" are listed alike; the record keeps no difference between a
// limit and an exact distance.
constexpr std::string_view en_in_words[] = {"in", "within"};
// "a" and "an" count as 1, so "in a week" has a number just like "in one week". So common a word
// means a number only between an in-word and a unit.
constexpr NumberWord en_number_words[] = {{"a", 1},     {"an", 1},   {"one", 1}, {"two", 2},
                                          {"three", 3}, {"four", 4}, {"five", 5}};
// The unit separates 2 days from 2 weeks, so day and week words must not share a list: "in two
// weeks" is 14 days away, not 2.
constexpr std::string_view en_day_units[] = {"days", "day"};
constexpr std::string_view en_week_units[] = {"weeks", "week"};
// Each entry ends in "the", which an English ordinal takes: "by the 3rd", "until the 3rd". The
// bare "by" is in the weak connectors and the deadline prefixes.
constexpr std::string_view en_date_prefixes[] = {"the", "on the", "by the", "before the",
                                                 "until the"};
// "noon" is also the end of "afternoon", which en_day_part_words lists, so it takes a whole-word
// match to tell the two apart.
constexpr std::string_view en_noon_words[] = {"noon", "midday"};
// "midnight" ends in "night", a day part that stands for Afternoon, so it too has to be matched as
// a whole word.
constexpr std::string_view en_midnight_words[] = {"midnight"};
// "at" starts "at around" and "at about"; if the short one is taken first, "around" is left
// between it and the hour in "at around 9".
constexpr std::string_view en_time_connectors[] = {"at", "around", "at around", "at about"};
// "by" and "from" also lead into days ("by Friday", "from Monday"), so on their own they say
// little about a time.
constexpr std::string_view en_weak_time_connectors[] = {"by", "from"};
// normalize_date_text makes an apostrophe plain but does not drop it, so "oclock" needs an entry
// of its own.
constexpr std::string_view en_hour_words[] = {"o'clock", "oclock"};
// Both the bare word ("tomorrow morning") and the phrase ("at 9 in the morning") are rows, since
// day_part_of wants the full phrase. Evening and night share Afternoon, which puts "9 at night" in
// the second half of the day.
constexpr DayPartWord en_day_part_words[] = {
    {"morning", DayPart::Morning},     {"in the morning", DayPart::Morning},
    {"afternoon", DayPart::Afternoon}, {"in the afternoon", DayPart::Afternoon},
    {"evening", DayPart::Afternoon},   {"in the evening", DayPart::Afternoon},
    {"night", DayPart::Afternoon},     {"at night", DayPart::Afternoon}};
// "the" and "on the" allow "on the Monday"; they overlap en_date_prefixes, where a number follows
// instead of a weekday.
constexpr std::string_view en_weekday_articles[] = {"on", "on the", "this", "the"};
// "due", "due by" and "due on" are separate entries because each can stand directly before the
// date. "by" is a weak time connector too: "by 5" against "by Friday".
constexpr std::string_view en_deadline_prefixes[] = {
    "by", "before", "no later than", "until", "till", "due", "due by", "due on", "deadline"};
// "remind" is also the start of "reminder", and "due" is short enough to sit inside other words,
// such as "residue", so whole-word matching matters here.
constexpr std::string_view en_deadline_words[] = {"deadline",     "due",      "no later than",
                                                  "remind",       "reminder", "follow up",
                                                  "don't forget", "submit"};
// "catch-up" and "catch up" are two entries, as a hyphen and a space stay different even after
// normalize_date_text. "see you" tells of a meeting with no noun for it at all.
constexpr std::string_view en_meeting_words[] = {
    "meeting",  "meet",    "appointment", "appt",  "call",       "catch-up",
    "catch up", "sync",    "interview",   "lunch", "dinner",     "coffee",
    "demo",     "session", "see you",     "zoom",  "conference", "visit"};

// de
constexpr WeekdayForm de_weekday_forms[] = {{"Sonnabend", 5}};
// "morgen" alone is tomorrow (+1), but after "heute" it is the morning of the same day (0,
// Morning), so the longer phrase has to win although its row comes later. "uebermorgen" has its
// own row because normalize_date_text turns "ü" into "u", not "ue".
constexpr RelativeDay de_relative_days[] = {
    {RelativeKind::Days, 0, "heute", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "übermorgen", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "uebermorgen", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "morgen", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "heute Morgen", DayPart::Morning},
    {RelativeKind::Days, 0, "heute früh", DayPart::Morning},
    {RelativeKind::Days, 0, "heute Vormittag", DayPart::Morning},
    {RelativeKind::Days, 0, "heute Nachmittag", DayPart::Afternoon},
    {RelativeKind::Days, 0, "heute Abend", DayPart::Afternoon},
    {RelativeKind::Days, -1, "gestern", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "vorgestern", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "Ende der Woche", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "Ende dieser Woche", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "Ende des Monats", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "Ende dieses Monats", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "Monatsende", DayPart::NoDayPart}};
// "Morgen" is the morning in these phrases, not the tomorrow of de_relative_days. Lower-casing
// makes the two spellings equal, so the words around them are what is left to tell them apart.
constexpr std::string_view de_morning_phrases[] = {
    "guten Morgen",      "am Morgen",     "jeden Morgen",        "gestern Morgen",
    "den ganzen Morgen", "diesen Morgen", "einen schönen Morgen"};
// The endings follow the German cases ("nächsten Montag", "nächster Montag"). Nothing here
// declines a word, so an ending that is not listed is a phrase not known. "diesen" is also a
// weekday article.
constexpr std::string_view de_next_before[] = {"nächsten",     "nächster",  "nächste",
                                               "kommenden",    "kommender", "am nächsten",
                                               "am kommenden", "diesen"};
// "nächste Woche" stands beside "nächster Woche" and the forms with "der", so "Montag nächste
// Woche" and "Montag der nächsten Woche" both have an entry.
constexpr std::string_view de_next_week_after[] = {"nächster Woche", "der nächsten Woche",
                                                   "kommender Woche", "der kommenden Woche",
                                                   "nächste Woche"};
// "am letzten" stands beside "letzten" so that the preposition can be taken in with the phrase:
// "am letzten Montag".
constexpr std::string_view de_last_before[] = {"letzten",    "letzter",        "vergangenen",
                                               "am letzten", "am vergangenen", "vorigen"};
// Mirrors de_next_week_after, with the week in the past. These follow the weekday, while
// de_last_before holds the words in front of it.
constexpr std::string_view de_last_after[] = {"letzter Woche", "der letzten Woche",
                                              "vergangener Woche", "der vergangenen Woche",
                                              "letzte Woche"};
// "innerhalb von" is one entry of two words. After "in" German uses the dative, which is where
// forms such as "einem", "einer" and "Tagen" in the next lists come from.
constexpr std::string_view de_in_words[] = {"in", "innerhalb von"};
// Four forms of one give the value 1, by gender and case: "in einem Tag", "in einer Woche". "fünf"
// is compared as "funf", its form in normalized_words.
constexpr NumberWord de_number_words[] = {{"einem", 1}, {"einer", 1}, {"ein", 1},  {"eine", 1},
                                          {"zwei", 2},  {"drei", 3},  {"vier", 4}, {"fünf", 5}};
// "Tagen" is the dative plural of "in zwei Tagen". "Tag" is the start of the other two, so a
// search must try the longer forms first or check where the word ends.
constexpr std::string_view de_day_units[] = {"Tagen", "Tage", "Tag"};
constexpr std::string_view de_week_units[] = {"Wochen", "Woche"};
// "bis zum" is in the deadline prefixes as well, since "bis zum 3. März" both leads into the date
// and sets a limit.
constexpr std::string_view de_date_prefixes[] = {"am", "den", "zum", "bis zum", "ab dem"};
// "Mittag" is the tail of "Vormittag" and "Nachmittag" once case is ignored, and those are a
// morning and an afternoon, not noon.
constexpr std::string_view de_noon_words[] = {"Mittag", "mittags"};
constexpr std::string_view de_midnight_words[] = {"Mitternacht"};
// Entries such as "ca." carry their dot, and "um ca." contains two shorter entries. A pattern
// built from this list must take the dot literally and try the longer entry first.
constexpr std::string_view de_time_connectors[] = {"um",       "gegen",  "ab",
                                                   "so gegen", "um ca.", "ca."};
// "von", "bis" and "zwischen" open or close a range of times ("von 9 bis 10"). "bis" is also a
// deadline prefix before a date.
constexpr std::string_view de_weak_time_connectors[] = {"von", "bis", "zwischen"};
// "Uhr" follows the number ("9 Uhr"), unlike the connectors, which come before it.
constexpr std::string_view de_hour_words[] = {"Uhr"};
// Nouns and adverbs both have rows ("Morgen", "morgens"), as nothing strips an ending. "Morgen" is
// compared as "morgen", the same text that means tomorrow in de_relative_days, so day_part_of
// answers Morning for that word whatever its sense.
constexpr DayPartWord de_day_part_words[] = {{"früh", DayPart::Morning},
                                             {"morgens", DayPart::Morning},
                                             {"Morgen", DayPart::Morning},
                                             {"vormittags", DayPart::Morning},
                                             {"Vormittag", DayPart::Morning},
                                             {"am Vormittag", DayPart::Morning},
                                             {"nachmittags", DayPart::Afternoon},
                                             {"Nachmittag", DayPart::Afternoon},
                                             {"am Nachmittag", DayPart::Afternoon},
                                             {"abends", DayPart::Afternoon},
                                             {"Abend", DayPart::Afternoon},
                                             {"am Abend", DayPart::Afternoon}};
// "am" and "den" are date prefixes too: "am Montag" and "am 3. März" start alike, and what follows
// decides.
constexpr std::string_view de_weekday_articles[] = {"am", "diesen", "den"};
// "bis" and "bis zum", "vor" and "vor dem" are pairs without and with the article: "bis Montag",
// "bis zum 3. März".
constexpr std::string_view de_deadline_prefixes[] = {
    "bis",     "bis zum", "bis spätestens", "spätestens", "spätestens am",
    "vor dem", "vor",     "Frist",          "fällig am"};
// "spätestens" and "Frist" are deadline prefixes too, while "erinnern" and "einreichen" are verbs,
// which have no fixed place next to a date.
constexpr std::string_view de_deadline_words[] = {"Frist",           "fällig",     "Abgabe",
                                                  "Deadline",        "spätestens", "erinnern",
                                                  "nicht vergessen", "einreichen"};
// "Treffen" and "treffen", noun and verb, differ in nothing but the capital, so both are needed
// where case counts and one is enough where it does not.
constexpr std::string_view de_meeting_words[] = {
    "Termin",         "Besprechung", "Meeting",     "Treffen",
    "treffen",        "Anruf",       "Telefonat",   "Videocall",
    "Videokonferenz", "Gespräch",    "Mittagessen", "Abendessen",
    "Sitzung",        "Call",        "Kaffee",      "Vorstellungsgespräch",
    "sehen uns"};

// es
constexpr RelativeDay es_relative_days[] = {
    {RelativeKind::Days, 0, "hoy", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "pasado mañana", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "mañana", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "esta mañana", DayPart::Morning},
    {RelativeKind::Days, 0, "esta tarde", DayPart::Afternoon},
    {RelativeKind::Days, 0, "esta noche", DayPart::Afternoon},
    {RelativeKind::Days, -1, "ayer", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "anteayer", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "antier", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "final de la semana", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "fin de mes", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "final de mes", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "final del mes", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "fin del mes", DayPart::NoDayPart}};
// "mañana" is tomorrow by itself (+1 in es_relative_days) and the morning in these phrases. Some,
// such as "por la mañana", are also rows of es_day_part_words; "cada mañana" and "media mañana"
// are not.
constexpr std::string_view es_morning_phrases[] = {
    "la mañana",  "por la mañana",  "de la mañana", "en la mañana", "las mañanas",
    "una mañana", "toda la mañana", "media mañana", "cada mañana"};
// "próximo" goes on either side of the weekday ("el próximo lunes", "lunes próximo") and so
// appears here and in es_next_after.
constexpr std::string_view es_next_before[] = {"el próximo", "próximo", "este"};
constexpr std::string_view es_next_after[] = {"próximo", "que viene"};
// The entries start with "de la", as the weekday comes first: "lunes de la semana que viene". "que
// viene" is an es_next_after entry too, yet here it describes the week.
constexpr std::string_view es_next_week_after[] = {"de la semana que viene", "de la próxima semana",
                                                   "de la semana próxima",
                                                   "de la siguiente semana"};
// The article is part of the entry here ("el pasado lunes"); without it, "pasado" is listed for
// the place after the weekday, in es_last_after.
constexpr std::string_view es_last_before[] = {"el pasado"};
// "pasado" also opens "pasado mañana", which es_relative_days puts two days ahead, so the word
// does not by itself point to the past.
constexpr std::string_view es_last_after[] = {"pasado", "de la semana pasada"};
// "en" is a very common word; it speaks of a distance when a number and a unit follow, as in "en
// dos días".
constexpr std::string_view es_in_words[] = {"en", "dentro de"};
// "un" goes with "día" and "una" with "semana": "en un día", "en una semana". "uno" is the form
// used without a noun.
constexpr NumberWord es_number_words[] = {{"un", 1},   {"una", 1},    {"uno", 1},  {"dos", 2},
                                          {"tres", 3}, {"cuatro", 4}, {"cinco", 5}};
// "día" is a date prefix as well ("día 3") and the tail of "mediodía", so the side on which the
// number stands and the word boundary both matter.
constexpr std::string_view es_day_units[] = {"días", "día"};
constexpr std::string_view es_week_units[] = {"semanas", "semana"};
constexpr std::string_view es_date_prefixes[] = {"el", "el día", "día"};
constexpr std::string_view es_noon_words[] = {"mediodía"};
constexpr std::string_view es_midnight_words[] = {"medianoche"};
// "a la" is for one o'clock ("a la una"), "a las" for the other hours ("a las nueve"). "a la" is
// also the beginning of "a las", so it must not win on "a las 9".
constexpr std::string_view es_time_connectors[] = {"a las",     "a la",         "sobre las",
                                                   "hacia las", "a eso de las", "desde las"};
// "de" and "las" are among the commonest Spanish words and lead into a time just in certain
// places, such as "de 9 a 10".
constexpr std::string_view es_weak_time_connectors[] = {"de", "las"};
// "horas" follows the number, and "9 horas" can be a time or a length of time.
constexpr std::string_view es_hour_words[] = {"horas", "hrs"};
// Each row carries its preposition, so "mañana" on its own is not a day part and stays free to
// mean tomorrow. The "noche" phrases map to Afternoon, as the evening does in the other languages.
constexpr DayPartWord es_day_part_words[] = {
    {"por la mañana", DayPart::Morning},  {"de la mañana", DayPart::Morning},
    {"en la mañana", DayPart::Morning},   {"por la tarde", DayPart::Afternoon},
    {"de la tarde", DayPart::Afternoon},  {"en la tarde", DayPart::Afternoon},
    {"por la noche", DayPart::Afternoon}, {"de la noche", DayPart::Afternoon},
    {"en la noche", DayPart::Afternoon}};
// "este" also stands in es_next_before, so "este lunes" fits two lists, and the order in which
// they are asked decides how it is read.
constexpr std::string_view es_weekday_articles[] = {"el", "este"};
// "antes del" is "antes de" fused with the article: "antes del 3 de mayo", but "antes de mañana".
constexpr std::string_view es_deadline_prefixes[] = {
    "antes del", "antes de", "a más tardar el",   "a más tardar", "hasta el",
    "hasta",     "para el",  "como muy tarde el", "plazo"};
// "a más tardar" and "plazo" are prefixes as well. "recordar" and "recuérdame" are two entries
// because the stem changes with the form.
constexpr std::string_view es_deadline_words[] = {"plazo",        "fecha límite", "vencimiento",
                                                  "a más tardar", "recordar",     "recuérdame",
                                                  "no olvides",   "entregar"};
// "quedamos" and "nos vemos" are verbs that tell of a meeting without a noun. "videollamada" has
// its own entry, as a whole-word search for "llamada" would not find it.
constexpr std::string_view es_meeting_words[] = {
    "reunión", "cita", "llamada", "videollamada", "quedamos",  "nos vemos",        "entrevista",
    "comida",  "cena", "café",    "visita",       "encuentro", "videoconferencia", "meeting"};

// it
constexpr RelativeDay it_relative_days[] = {
    {RelativeKind::Days, 0, "oggi", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "dopodomani", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "domani", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "stamattina", DayPart::Morning},
    {RelativeKind::Days, 0, "stamani", DayPart::Morning},
    {RelativeKind::Days, 0, "oggi pomeriggio", DayPart::Afternoon},
    {RelativeKind::Days, 0, "questo pomeriggio", DayPart::Afternoon},
    {RelativeKind::Days, 0, "stasera", DayPart::Afternoon},
    {RelativeKind::Days, 0, "questa sera", DayPart::Afternoon},
    {RelativeKind::Days, -1, "ieri", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "l'altro ieri", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "altroieri", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "fine della settimana", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "fine del mese", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "fine mese", DayPart::NoDayPart}};
// Italian weekdays are masculine except "domenica", hence "il prossimo" and "la prossima".
// "questo" is also a weekday article.
constexpr std::string_view it_next_before[] = {"il prossimo", "prossimo", "la prossima", "questo"};
// The adjective can follow the day too ("lunedì prossimo", "domenica prossima"), so both genders
// are listed again, without an article.
constexpr std::string_view it_next_after[] = {"prossimo", "prossima"};
// "prossima settimana" is contained in "della prossima settimana"; taking the longer entry keeps
// "della" from being left between the day and the phrase.
constexpr std::string_view it_next_week_after[] = {"della prossima settimana",
                                                   "della settimana prossima", "prossima settimana",
                                                   "la settimana prossima"};
// "lo scorso" has the article "lo", which Italian uses before "sc", where it_next_before has "il".
constexpr std::string_view it_last_before[] = {"lo scorso", "scorso", "la scorsa"};
// Has the week phrases too ("lunedì della settimana scorsa"), with the adjective on either side of
// "settimana".
constexpr std::string_view it_last_after[] = {"scorso", "scorsa", "della settimana scorsa",
                                              "della scorsa settimana"};
// "entro" plays three parts: here before a distance ("entro due giorni"), and in both deadline
// lists below. A change to its meaning touches all three.
constexpr std::string_view it_in_words[] = {"tra", "fra", "entro"};
// Three forms share the value 1 ("un giorno", "una settimana"). normalized_words keeps the texts
// in a separate list of the same order, so text and value are joined by position alone.
constexpr NumberWord it_number_words[] = {{"un", 1},  {"uno", 1},     {"una", 1},   {"due", 2},
                                          {"tre", 3}, {"quattro", 4}, {"cinque", 5}};
// "giorno" is also part of the date prefix "il giorno" and lies inside "mezzogiorno"; the number
// in front is what makes it a unit.
constexpr std::string_view it_day_units[] = {"giorni", "giorno"};
constexpr std::string_view it_week_units[] = {"settimane", "settimana"};
// "entro il" both leads into the date and sets a limit, so it recurs in it_deadline_prefixes.
constexpr std::string_view it_date_prefixes[] = {"il", "il giorno", "entro il", "per il"};
constexpr std::string_view it_noon_words[] = {"mezzogiorno"};
constexpr std::string_view it_midnight_words[] = {"mezzanotte"};
// "all'" is the elided form before a vowel, as in "all'una" for one o'clock, and no space follows
// it, while the other entries have one before the hour. "ore" comes before the number in Italian
// ("ore 9"): it is listed here, and it_words leaves hour_words empty.
constexpr std::string_view it_time_connectors[] = {"alle", "alle ore", "verso le",  "ore",
                                                   "all'", "dalle",    "dalle ore", "intorno alle"};
// Two-word phrases that set a limit or a target for an hour: "entro le 9" speaks of a time where
// "entro il 9" speaks of a day.
constexpr std::string_view it_weak_time_connectors[] = {"per le", "entro le", "fino alle"};
// Several phrases share one noun ("di mattina", "della mattina"), and day_part_of accepts just the
// phrases listed, so each has its row.
constexpr DayPartWord it_day_part_words[] = {
    {"mattina", DayPart::Morning},          {"mattino", DayPart::Morning},
    {"in mattinata", DayPart::Morning},     {"del mattino", DayPart::Morning},
    {"di mattina", DayPart::Morning},       {"della mattina", DayPart::Morning},
    {"pomeriggio", DayPart::Afternoon},     {"nel pomeriggio", DayPart::Afternoon},
    {"del pomeriggio", DayPart::Afternoon}, {"di pomeriggio", DayPart::Afternoon},
    {"sera", DayPart::Afternoon},           {"in serata", DayPart::Afternoon},
    {"di sera", DayPart::Afternoon},        {"della sera", DayPart::Afternoon}};
// "di" covers the habitual "di lunedì", and "il lunedì" says the same with the article.
constexpr std::string_view it_weekday_articles[] = {"il", "di", "questo"};
// "prima di" and "prima del" differ by the article: "prima di lunedì", "prima del 3 marzo".
constexpr std::string_view it_deadline_prefixes[] = {"entro il",     "entro",        "prima di",
                                                     "prima del",    "non oltre il", "non oltre",
                                                     "al più tardi", "fino a"};
// "entro" is in this list too, so a prefix such as "entro il" already brings a deadline word with
// it.
constexpr std::string_view it_deadline_words[] = {
    "scadenza", "entro", "termine", "ricordare", "ricordami", "non dimenticare", "consegnare"};
// "incontro" and "incontriamoci" share a stem but are different words, and nothing here reduces a
// word to its stem, so each is an entry.
constexpr std::string_view it_meeting_words[] = {
    "riunione", "appuntamento",  "chiamata",   "call",      "videochiamata",
    "incontro", "incontriamoci", "ci vediamo", "colloquio", "pranzo",
    "cena",     "caffè",         "visita",     "meeting",   "videoconferenza"};

// nl
constexpr RelativeDay nl_relative_days[] = {
    {RelativeKind::Days, 0, "vandaag", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "overmorgen", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "morgen", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "vanochtend", DayPart::Morning},
    {RelativeKind::Days, 0, "vanmorgen", DayPart::Morning},
    {RelativeKind::Days, 0, "vanmiddag", DayPart::Afternoon},
    {RelativeKind::Days, 0, "vanavond", DayPart::Afternoon},
    {RelativeKind::Days, -1, "gisteren", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "eergisteren", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "eind van de week", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "einde van de week", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "eind deze week", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "eind van de maand", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "einde van de maand", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "eind deze maand", DayPart::NoDayPart}};
// "morgen" is tomorrow in nl_relative_days; in these phrases it is the morning. "vanmorgen" is one
// word with its own row there: offset 0, Morning.
constexpr std::string_view nl_morning_phrases[] = {"goede morgen", "de hele morgen"};
// "deze" and "aanstaande" are weekday articles as well, and "aanstaande" may also follow the day
// ("maandag aanstaande"), which puts it in three lists.
constexpr std::string_view nl_next_before[] = {"volgende", "komende", "aanstaande", "deze"};
constexpr std::string_view nl_next_after[] = {"aanstaande"};
// "volgende" alone is in nl_next_before; with "week" it names the week instead, and comes after
// the day: "maandag van volgende week".
constexpr std::string_view nl_next_week_after[] = {"volgende week", "van volgende week"};
constexpr std::string_view nl_last_before[] = {"vorige", "afgelopen", "verleden"};
// "jongstleden" stands after the weekday like the week phrases: "maandag jongstleden".
constexpr std::string_view nl_last_after[] = {"vorige week", "van vorige week", "jongstleden"};
// "over" before a number and a unit is a distance ahead ("over twee weken"); elsewhere it often
// means "about".
constexpr std::string_view nl_in_words[] = {"over", "binnen"};
// "één" is "een" with its stress marks. normalize_date_text makes both "een", and with the value 1
// in both rows it does not matter which one is hit.
constexpr NumberWord nl_number_words[] = {{"een", 1},  {"één", 1},  {"twee", 2},
                                          {"drie", 3}, {"vier", 4}, {"vijf", 5}};
constexpr std::string_view nl_day_units[] = {"dagen", "dag"};
constexpr std::string_view nl_week_units[] = {"weken", "week"};
// The one prefix includes its article ("op de 3e"); the bare "op" is a weekday article instead
// ("op maandag").
constexpr std::string_view nl_date_prefixes[] = {"op de"};
// The everyday word "middag" is the afternoon and stands in nl_day_part_words, so it must not be
// added here as a word for noon.
constexpr std::string_view nl_noon_words[] = {"middaguur"};
constexpr std::string_view nl_midnight_words[] = {"middernacht"};
constexpr std::string_view nl_time_connectors[] = {"om", "rond", "omstreeks", "vanaf"};
// "tot" and "tegen" can also concern a day, and "tot" is a deadline prefix below; what follows, an
// hour or a date, tells the uses apart.
constexpr std::string_view nl_weak_time_connectors[] = {"tegen", "tussen", "van", "tot"};
// "uur" serves a time ("om 9 uur") and a length of time ("over 9 uur"), so the word in front of
// the number matters.
constexpr std::string_view nl_hour_words[] = {"uur"};
// A typographic apostrophe in "'s ochtends" still matches, because normalize_date_text makes it
// plain; the apostrophe itself stays and is part of the key.
constexpr DayPartWord nl_day_part_words[] = {
    {"ochtend", DayPart::Morning},        {"'s ochtends", DayPart::Morning},
    {"'s morgens", DayPart::Morning},     {"in de ochtend", DayPart::Morning},
    {"middag", DayPart::Afternoon},       {"'s middags", DayPart::Afternoon},
    {"in de middag", DayPart::Afternoon}, {"avond", DayPart::Afternoon},
    {"'s avonds", DayPart::Afternoon},    {"in de avond", DayPart::Afternoon}};
constexpr std::string_view nl_weekday_articles[] = {"op", "deze", "aanstaande"};
// The accents set "vóór" apart from "voor" in writing; normalised text has "voor" for both. "t/m"
// contains a slash, so it is not a plain run of letters.
constexpr std::string_view nl_deadline_prefixes[] = {
    "vóór", "voor", "uiterlijk", "uiterlijk op", "tot", "tot en met", "t/m", "ten laatste"};
// "uiterlijk" is a prefix as well. "niet vergeten" has to be found as two words together, since
// "niet" alone says nothing of a deadline.
constexpr std::string_view nl_deadline_words[] = {"deadline",   "uiterlijk",   "vervaldatum",
                                                  "herinneren", "herinnering", "niet vergeten",
                                                  "inleveren"};
// "zien we elkaar" has the word order used after a date ("maandag zien we elkaar"). "belafspraak"
// is an entry because a whole-word search for "afspraak" would pass it by.
constexpr std::string_view nl_meeting_words[] = {
    "afspraak", "vergadering",         "overleg", "meeting", "gesprek", "belafspraak",
    "bellen",   "videogesprek",        "lunch",   "diner",   "koffie",  "zien we elkaar",
    "bezoek",   "sollicitatiegesprek", "call"};

// pt
constexpr WeekdayForm pt_weekday_forms[] = {
    {"segunda", 0}, {"terça", 1}, {"quarta", 2}, {"quinta", 3}, {"sexta", 4}};
// "amanhã" (+1) ends in "manhã", the word for morning, so "hoje de manhã" and "esta manhã" stay at
// offset 0 while "amanhã" goes one day on. "amanhã" is in turn the end of "depois de amanhã" (+2),
// where the longer phrase has to win.
constexpr RelativeDay pt_relative_days[] = {
    {RelativeKind::Days, 0, "hoje", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "depois de amanhã", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "amanhã", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "hoje de manhã", DayPart::Morning},
    {RelativeKind::Days, 0, "esta manhã", DayPart::Morning},
    {RelativeKind::Days, 0, "hoje à tarde", DayPart::Afternoon},
    {RelativeKind::Days, 0, "esta tarde", DayPart::Afternoon},
    {RelativeKind::Days, 0, "hoje à noite", DayPart::Afternoon},
    {RelativeKind::Days, 0, "esta noite", DayPart::Afternoon},
    {RelativeKind::Days, -1, "ontem", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "anteontem", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "final da semana", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "fim da semana", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "fim do mês", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "final do mês", DayPart::NoDayPart}};
// "na próxima" goes with the feminine days in "-feira", "no próximo" with "sábado" and "domingo".
// "nesta" and "neste" are weekday articles too, so "nesta segunda" fits both lists.
constexpr std::string_view pt_next_before[] = {"na próxima", "no próximo", "próxima", "próximo",
                                               "nesta",      "neste",      "esta",    "este"};
// "que vem" follows a day of either gender; "próxima" and "próximo" have to agree with it.
constexpr std::string_view pt_next_after[] = {"que vem", "próxima", "próximo"};
// "da semana que vem" holds the pt_next_after entry "que vem"; after "semana" it speaks of the
// week.
constexpr std::string_view pt_next_week_after[] = {"da próxima semana", "da semana que vem",
                                                   "da semana seguinte"};
constexpr std::string_view pt_last_before[] = {"na última", "no último", "última", "último"};
// "passada" agrees with "segunda", "passado" with "sábado". "da semana passada" ends in "passada"
// too, so the longer entry has to be preferred.
constexpr std::string_view pt_last_after[] = {"passada", "passado", "da semana passada"};
constexpr std::string_view pt_in_words[] = {"daqui a", "em", "dentro de"};
// "dois" and "duas" both give 2: "dois dias", "duas semanas". "três" is compared as "tres".
constexpr NumberWord pt_number_words[] = {{"um", 1},   {"uma", 1},    {"dois", 2}, {"duas", 2},
                                          {"três", 3}, {"quatro", 4}, {"cinco", 5}};
// "dia" is a unit after a number ("um dia") and a date prefix before one ("dia 3").
constexpr std::string_view pt_day_units[] = {"dias", "dia"};
constexpr std::string_view pt_week_units[] = {"semanas", "semana"};
// The limit is listed with no article, with "o" and with "ao"; "até dia" is a deadline prefix as
// well.
constexpr std::string_view pt_date_prefixes[] = {"no dia",  "dia",       "o dia",
                                                 "até dia", "até o dia", "até ao dia"};
// The hyphen survives normalize_date_text, so the spelling with a space needs its own entry. Both
// contain "dia", the date prefix and day unit.
constexpr std::string_view pt_noon_words[] = {"meio-dia", "meio dia"};
constexpr std::string_view pt_midnight_words[] = {"meia-noite", "meia noite"};
// "às" leads into an hour ("às 9"); typed without its accent it belongs to the weak list, where
// "as" is also the plain article.
constexpr std::string_view pt_time_connectors[] = {"às", "pelas", "por volta das", "a partir das"};
// "à" is for one o'clock ("à uma"), but it also begins day parts such as "à tarde", so it is a
// hint rather than proof of a time.
constexpr std::string_view pt_weak_time_connectors[] = {"as", "à", "das", "entre as"};
// Singular for one and plural for more: "1 hora", "9 horas".
constexpr std::string_view pt_hour_words[] = {"horas", "hora"};
// Each row has its preposition; the bare "tarde", which also means late, gives NoDayPart. "amanhã"
// is no row either, although it contains "manhã".
constexpr DayPartWord pt_day_part_words[] = {
    {"de manhã", DayPart::Morning},     {"pela manhã", DayPart::Morning},
    {"da manhã", DayPart::Morning},     {"à tarde", DayPart::Afternoon},
    {"de tarde", DayPart::Afternoon},   {"da tarde", DayPart::Afternoon},
    {"pela tarde", DayPart::Afternoon}, {"à noite", DayPart::Afternoon},
    {"de noite", DayPart::Afternoon},   {"da noite", DayPart::Afternoon}};
// The feminine "na" and "nesta" go with the days in "-feira", the masculine "no" and "neste" with
// "sábado" and "domingo".
constexpr std::string_view pt_weekday_articles[] = {"na", "no", "nesta", "neste"};
// "antes de" has two more entries because it fuses with the article: "antes do dia 3", "antes da
// segunda".
constexpr std::string_view pt_deadline_prefixes[] = {
    "até",      "até o",    "até ao",        "até dia",       "antes de",
    "antes do", "antes da", "o mais tardar", "no máximo até", "prazo"};
// "lembra-me" has a hyphen inside, so a search that cuts the text at hyphens would not see it.
constexpr std::string_view pt_deadline_words[] = {
    "prazo", "data limite", "vencimento", "lembrar", "lembra-me", "não esquecer", "entregar"};
// "marcado" and "marcada" agree with the noun they follow, "encontro marcado" or "consulta
// marcada", so both are listed.
constexpr std::string_view pt_meeting_words[] = {
    "reunião", "encontro", "chamada",   "ligação",         "videochamada", "consulta",
    "marcado", "marcada",  "nos vemos", "almoço",          "jantar",       "entrevista",
    "visita",  "café",     "call",      "videoconferência"};

// pl
constexpr WeekdayForm pl_weekday_forms[] = {
    {"środę", 2}, {"sobotę", 5},   {"niedzielę", 6}, {"poniedziałku", 0}, {"wtorku", 1},
    {"środy", 2}, {"czwartku", 3}, {"piątku", 4},    {"soboty", 5},       {"niedzieli", 6}};
// "za tydzień" (+7) is a row of its own, having no number between "za" and the unit; the parts of
// "za dwa tygodnie" are in the word lists below. "koniec" and "końca" are two cases of one word,
// the second as in "do końca tygodnia".
constexpr RelativeDay pl_relative_days[] = {
    {RelativeKind::Days, 0, "dzisiaj", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "dziś", DayPart::NoDayPart},
    {RelativeKind::Days, 2, "pojutrze", DayPart::NoDayPart},
    {RelativeKind::Days, 1, "jutro", DayPart::NoDayPart},
    {RelativeKind::Days, 0, "dziś rano", DayPart::Morning},
    {RelativeKind::Days, 0, "dzisiaj rano", DayPart::Morning},
    {RelativeKind::Days, 0, "dziś wieczorem", DayPart::Afternoon},
    {RelativeKind::Days, 0, "dzisiaj wieczorem", DayPart::Afternoon},
    {RelativeKind::Days, 7, "za tydzień", DayPart::NoDayPart},
    {RelativeKind::Days, -1, "wczoraj", DayPart::NoDayPart},
    {RelativeKind::Days, -2, "przedwczoraj", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "koniec tygodnia", DayPart::NoDayPart},
    {RelativeKind::EndOfWeek, 0, "końca tygodnia", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "koniec miesiąca", DayPart::NoDayPart},
    {RelativeKind::EndOfMonth, 0, "końca miesiąca", DayPart::NoDayPart}};
// Polish adjectives agree with the day: "w przyszły piątek", "w przyszłą środę". The forms come
// with and without "w", except "w ten" and "w tę", so a bare "ten" is not taken for a coming day.
constexpr std::string_view pl_next_before[] = {
    "w przyszły",   "w przyszłą", "przyszły",   "przyszłą",   "w najbliższy",
    "w najbliższą", "najbliższy", "najbliższą", "w następny", "w następną",
    "następny",     "następną",   "w ten",      "w tę"};
// "w przyszłym" is the form that goes with "tygodniu", with a different ending from the "w
// przyszły" placed before a weekday.
constexpr std::string_view pl_next_week_after[] = {"w przyszłym tygodniu", "w następnym tygodniu"};
// "ostatni" and "ostatnią" are listed with "w" and not bare, unlike the other two pairs.
constexpr std::string_view pl_last_before[] = {"w zeszły",  "w zeszłą",  "zeszły",  "zeszłą",
                                               "w ubiegły", "w ubiegłą", "ubiegły", "ubiegłą",
                                               "w ostatni", "w ostatnią"};
constexpr std::string_view pl_last_after[] = {"w zeszłym tygodniu", "w ubiegłym tygodniu"};
// "za" also means "for" or "behind", so it is the number and the unit after it that make it a
// distance ahead.
constexpr std::string_view pl_in_words[] = {"za"};
// "dwa" and "dwie" are both 2, by gender, and "jeden" and "jedną" both 1. "pięć" is compared as
// "piec".
constexpr NumberWord pl_number_words[] = {{"jeden", 1}, {"jedną", 1},  {"dwa", 2}, {"dwie", 2},
                                          {"trzy", 3},  {"cztery", 4}, {"pięć", 5}};
constexpr std::string_view pl_day_units[] = {"dni", "dzień"};
// Polish has two plurals after a number, "dwa tygodnie" for 2 to 4 and "pięć tygodni" for 5, so it
// takes three forms to cover 1 to 5.
constexpr std::string_view pl_week_units[] = {"tygodnie", "tygodni", "tydzień"};
constexpr std::string_view pl_date_prefixes[] = {"dnia"};
// "południe" is noon itself; "przed południem" and "po południu" have other endings and are day
// parts.
constexpr std::string_view pl_noon_words[] = {"południe"};
// "północy" is the form used after a preposition, as in "o północy".
constexpr std::string_view pl_midnight_words[] = {"północ", "północy"};
// "o" is a single letter and the start of "o godz." and "o godzinie", and also of "około" and
// "ok.", so both the longest entry and the word boundary count.
constexpr std::string_view pl_time_connectors[] = {"o",     "o godz.", "o godzinie",
                                                   "około", "ok.",     "godz."};
// "w" and "do" have second roles below: "w" before a weekday ("w piątek"), "do" before a deadline.
constexpr std::string_view pl_weak_time_connectors[] = {"od", "w", "do"};
// "godz." is a connector as well, so it is known on both sides of the number. Its dot is part of
// the entry.
constexpr std::string_view pl_hour_words[] = {"godz."};
// "rano" is also the end of the relative phrase "dziś rano", whose row already carries Morning.
// The noon phrases split at noon: "przed południem" lies before it, "po południu" after it.
constexpr DayPartWord pl_day_part_words[] = {{"rano", DayPart::Morning},
                                             {"przed południem", DayPart::Morning},
                                             {"po południu", DayPart::Afternoon},
                                             {"wieczorem", DayPart::Afternoon}};
// "we" replaces "w" where the next word would be hard to say after it: "we wtorek", but "w
// piątek".
constexpr std::string_view pl_weekday_articles[] = {"w", "we"};
// "najpóźniej" is the start of "najpóźniej do"; the longer one has to be tried first to reach the
// day in "najpóźniej do piątku". The genitive after "do" is where weekday forms such as "piątku"
// are needed.
constexpr std::string_view pl_deadline_prefixes[] = {"do", "przed", "najpóźniej", "najpóźniej do",
                                                     "nie później niż"};
// A bare "termin" is not an entry; it has to be followed by "płatności", "oddania" or "złożenia".
constexpr std::string_view pl_deadline_words[] = {
    "termin płatności", "termin oddania", "termin złożenia", "najpóźniej",
    "przypomnij",       "przypomnieć",    "nie zapomnij",    "oddać"};
// Polish nouns change with their role, and nothing here reduces a word to its stem, so
// "spotkanie", "spotkania" and "spotkaniu" are separate entries.
constexpr std::string_view pl_meeting_words[] = {
    "spotkanie", "spotkania",    "spotkaniu", "rozmowa", "rozmowę",    "rozmowy",
    "telefon",   "wideorozmowa", "wizyta",    "wizytę",  "umówmy się", "widzimy się",
    "zebranie",  "obiad",        "kolacja",   "kawa",    "call"};

// Besides serving "fr", this is the record language_words returns for a code it does not know.
// Position is meaning: weekdays[0] is Monday and months[0] is January. A std::array pads a short
// list with empty texts instead of failing to compile, so a forgotten name would shift the rest
// and leave the last one empty. Months with no short form, such as "mai", repeat the full name to
// keep twelve entries.
constexpr LanguageWords fr_words{
    .weekdays = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"},
    .weekday_forms = {},
    .months = {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre",
               "octobre", "novembre", "décembre"},
    .weekday_abbreviations = {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."},
    .month_abbreviations = {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août",
                            "sept.", "oct.", "nov.", "déc."},
    .relative_days = fr_relative_days,
    .morning_phrases = {},
    .next_before = {},
    .next_after = fr_next_after,
    .next_week_after = fr_next_week_after,
    .last_before = {},
    .last_after = fr_last_after,
    .in_words = fr_in_words,
    .number_words = fr_number_words,
    .day_units = fr_day_units,
    .week_units = fr_week_units,
    .date_prefixes = fr_date_prefixes,
    .noon_words = fr_noon_words,
    .midnight_words = fr_midnight_words,
    .time_connectors = fr_time_connectors,
    .weak_time_connectors = fr_weak_time_connectors,
    .hour_words = {},
    .day_part_words = fr_day_part_words,
    .weekday_articles = fr_weekday_articles,
    .deadline_prefixes = fr_deadline_prefixes,
    .deadline_words = fr_deadline_words,
    .meeting_words = fr_meeting_words,
};

// An empty list is written out as {}, and a loop over it does nothing. English needs no
// morning_phrases, since "morning" and "tomorrow" are different words. "May" is its own
// abbreviation. format_day_month puts a plain number before these months, with no ordinal ending:
// "3 March 2026".
constexpr LanguageWords en_words{
    .weekdays = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
    .weekday_forms = {},
    .months = {"January", "February", "March", "April", "May", "June", "July", "August",
               "September", "October", "November", "December"},
    .weekday_abbreviations = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
    .month_abbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
                            "Nov", "Dec"},
    .relative_days = en_relative_days,
    .morning_phrases = {},
    .next_before = en_next_before,
    .next_after = {},
    .next_week_after = en_next_week_after,
    .last_before = en_last_before,
    .last_after = en_last_after,
    .in_words = en_in_words,
    .number_words = en_number_words,
    .day_units = en_day_units,
    .week_units = en_week_units,
    .date_prefixes = en_date_prefixes,
    .noon_words = en_noon_words,
    .midnight_words = en_midnight_words,
    .time_connectors = en_time_connectors,
    .weak_time_connectors = en_weak_time_connectors,
    .hour_words = en_hour_words,
    .day_part_words = en_day_part_words,
    .weekday_articles = en_weekday_articles,
    .deadline_prefixes = en_deadline_prefixes,
    .deadline_words = en_deadline_words,
    .meeting_words = en_meeting_words,
};

// "Sonnabend", another name for Saturday, comes in through weekday_forms with weekday 5, the index
// of "Samstag". The weekday abbreviations keep their dots, and NormalizedWords has no list for
// them; the month abbreviations lose theirs there, "Sept." becoming "sept". "März" is compared as
// "marz".
constexpr LanguageWords de_words{
    .weekdays = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"},
    .weekday_forms = de_weekday_forms,
    .months = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September",
               "Oktober", "November", "Dezember"},
    .weekday_abbreviations = {"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."},
    .month_abbreviations = {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.",
                            "Okt.", "Nov.", "Dez."},
    .relative_days = de_relative_days,
    .morning_phrases = de_morning_phrases,
    .next_before = de_next_before,
    .next_after = {},
    .next_week_after = de_next_week_after,
    .last_before = de_last_before,
    .last_after = de_last_after,
    .in_words = de_in_words,
    .number_words = de_number_words,
    .day_units = de_day_units,
    .week_units = de_week_units,
    .date_prefixes = de_date_prefixes,
    .noon_words = de_noon_words,
    .midnight_words = de_midnight_words,
    .time_connectors = de_time_connectors,
    .weak_time_connectors = de_weak_time_connectors,
    .hour_words = de_hour_words,
    .day_part_words = de_day_part_words,
    .weekday_articles = de_weekday_articles,
    .deadline_prefixes = de_deadline_prefixes,
    .deadline_words = de_deadline_words,
    .meeting_words = de_meeting_words,
};

// "mar" is short for both "martes" (weekday 1) and "marzo" (index 2 of the months), so it needs
// its surroundings to be read. "sábado" and "domingo" are also Portuguese, and weekday_of_word
// credits them to whichever language the caller lists first. Names are in lower case, as Spanish
// writes them, and format_day_month copies them as they are: "5 de mayo".
constexpr LanguageWords es_words{
    .weekdays = {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"},
    .weekday_forms = {},
    .months = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto",
               "septiembre", "octubre", "noviembre", "diciembre"},
    .weekday_abbreviations = {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"},
    .month_abbreviations = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct",
                            "nov", "dic"},
    .relative_days = es_relative_days,
    .morning_phrases = es_morning_phrases,
    .next_before = es_next_before,
    .next_after = es_next_after,
    .next_week_after = es_next_week_after,
    .last_before = es_last_before,
    .last_after = es_last_after,
    .in_words = es_in_words,
    .number_words = es_number_words,
    .day_units = es_day_units,
    .week_units = es_week_units,
    .date_prefixes = es_date_prefixes,
    .noon_words = es_noon_words,
    .midnight_words = es_midnight_words,
    .time_connectors = es_time_connectors,
    .weak_time_connectors = es_weak_time_connectors,
    .hour_words = es_hour_words,
    .day_part_words = es_day_part_words,
    .weekday_articles = es_weekday_articles,
    .deadline_prefixes = es_deadline_prefixes,
    .deadline_words = es_deadline_words,
    .meeting_words = es_meeting_words,
};

// "mar" is Tuesday and March here too. The final accents of "lunedì" to "venerdì" vanish in the
// normalised copy, so "lunedi" typed without one is found as well. No morning_phrases are needed,
// since "domani" and "mattina" are different words.
constexpr LanguageWords it_words{
    .weekdays = {"lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"},
    .weekday_forms = {},
    .months = {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
               "settembre", "ottobre", "novembre", "dicembre"},
    .weekday_abbreviations = {"lun", "mar", "mer", "gio", "ven", "sab", "dom"},
    .month_abbreviations = {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott",
                            "nov", "dic"},
    .relative_days = it_relative_days,
    .morning_phrases = {},
    .next_before = it_next_before,
    .next_after = it_next_after,
    .next_week_after = it_next_week_after,
    .last_before = it_last_before,
    .last_after = it_last_after,
    .in_words = it_in_words,
    .number_words = it_number_words,
    .day_units = it_day_units,
    .week_units = it_week_units,
    .date_prefixes = it_date_prefixes,
    .noon_words = it_noon_words,
    .midnight_words = it_midnight_words,
    .time_connectors = it_time_connectors,
    .weak_time_connectors = it_weak_time_connectors,
    .hour_words = {},
    .day_part_words = it_day_part_words,
    .weekday_articles = it_weekday_articles,
    .deadline_prefixes = it_deadline_prefixes,
    .deadline_words = it_deadline_words,
    .meeting_words = it_meeting_words,
};

// "mrt" is the one month abbreviation that is not the start of its name, "maart". The weekday
// abbreviations have two letters and clash with ordinary words of other languages: "di" is an
// Italian weekday article in this table and "do" a Polish deadline prefix.
constexpr LanguageWords nl_words{
    .weekdays = {"maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"},
    .weekday_forms = {},
    .months = {"januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus",
               "september", "oktober", "november", "december"},
    .weekday_abbreviations = {"ma", "di", "wo", "do", "vr", "za", "zo"},
    .month_abbreviations = {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt",
                            "nov", "dec"},
    .relative_days = nl_relative_days,
    .morning_phrases = nl_morning_phrases,
    .next_before = nl_next_before,
    .next_after = nl_next_after,
    .next_week_after = nl_next_week_after,
    .last_before = nl_last_before,
    .last_after = nl_last_after,
    .in_words = nl_in_words,
    .number_words = nl_number_words,
    .day_units = nl_day_units,
    .week_units = nl_week_units,
    .date_prefixes = nl_date_prefixes,
    .noon_words = nl_noon_words,
    .midnight_words = nl_midnight_words,
    .time_connectors = nl_time_connectors,
    .weak_time_connectors = nl_weak_time_connectors,
    .hour_words = nl_hour_words,
    .day_part_words = nl_day_part_words,
    .weekday_articles = nl_weekday_articles,
    .deadline_prefixes = nl_deadline_prefixes,
    .deadline_words = nl_deadline_words,
    .meeting_words = nl_meeting_words,
};

// pt_weekday_forms adds the short names, so "segunda" gives 0 like "segunda-feira"; "sábado" and
// "domingo" have no "-feira" and need no row. The short names are also ordinals, and
// weekday_of_word answers 2 for "quarta" even where it means "fourth". format_day_month puts "de"
// before both month and year: "3 de março de 2026".
constexpr LanguageWords pt_words{
    .weekdays = {"segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira",
                 "sábado", "domingo"},
    .weekday_forms = pt_weekday_forms,
    .months = {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto",
               "setembro", "outubro", "novembro", "dezembro"},
    .weekday_abbreviations = {"seg", "ter", "qua", "qui", "sex", "sáb", "dom"},
    .month_abbreviations = {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out",
                            "nov", "dez"},
    .relative_days = pt_relative_days,
    .morning_phrases = {},
    .next_before = pt_next_before,
    .next_after = pt_next_after,
    .next_week_after = pt_next_week_after,
    .last_before = pt_last_before,
    .last_after = pt_last_after,
    .in_words = pt_in_words,
    .number_words = pt_number_words,
    .day_units = pt_day_units,
    .week_units = pt_week_units,
    .date_prefixes = pt_date_prefixes,
    .noon_words = pt_noon_words,
    .midnight_words = pt_midnight_words,
    .time_connectors = pt_time_connectors,
    .weak_time_connectors = pt_weak_time_connectors,
    .hour_words = pt_hour_words,
    .day_part_words = pt_day_part_words,
    .weekday_articles = pt_weekday_articles,
    .deadline_prefixes = pt_deadline_prefixes,
    .deadline_words = pt_deadline_words,
    .meeting_words = pt_meeting_words,
};

// The months are in the genitive, the case a date takes, so format_day_month can copy them: "3
// marca 2026". The weekdays are in the nominative, and pl_weekday_forms adds other cases: "środę"
// is compared as "srode" and gives 2. "piątek" does not change after "w", so the genitive "piątku"
// is its one extra row.
constexpr LanguageWords pl_words{
    .weekdays = {"poniedziałek", "wtorek", "środa", "czwartek", "piątek", "sobota", "niedziela"},
    .weekday_forms = pl_weekday_forms,
    .months = {"stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia",
               "września", "października", "listopada", "grudnia"},
    .weekday_abbreviations = {"pon.", "wt.", "śr.", "czw.", "pt.", "sob.", "niedz."},
    .month_abbreviations = {"sty", "lut", "mar", "kwi", "maj", "cze", "lip", "sie", "wrz", "paź",
                            "lis", "gru"},
    .relative_days = pl_relative_days,
    .morning_phrases = {},
    .next_before = pl_next_before,
    .next_after = {},
    .next_week_after = pl_next_week_after,
    .last_before = pl_last_before,
    .last_after = pl_last_after,
    .in_words = pl_in_words,
    .number_words = pl_number_words,
    .day_units = pl_day_units,
    .week_units = pl_week_units,
    .date_prefixes = pl_date_prefixes,
    .noon_words = pl_noon_words,
    .midnight_words = pl_midnight_words,
    .time_connectors = pl_time_connectors,
    .weak_time_connectors = pl_weak_time_connectors,
    .hour_words = pl_hour_words,
    .day_part_words = pl_day_part_words,
    .weekday_articles = pl_weekday_articles,
    .deadline_prefixes = pl_deadline_prefixes,
    .deadline_words = pl_deadline_words,
    .meeting_words = pl_meeting_words,
};

// Pairs a code with a pointer to its record, so the table holds no second copy of the words. Both
// refer to constants that last as long as the program.
struct LanguageRecord {
    std::string_view code;
    const LanguageWords* words;
};
// The lookup goes by code, but the static_assert below still holds the rows to the order of
// language_codes, so a new language needs its code there and a row here.
constexpr std::array<LanguageRecord, language_codes.size()> records = {{
    {"fr", &fr_words},
    {"en", &en_words},
    {"de", &de_words},
    {"es", &es_words},
    {"it", &it_words},
    {"nl", &nl_words},
    {"pt", &pt_words},
    {"pl", &pl_words},
}};
static_assert(util::one_row_per_language(records),
              "the words of every language, in the order of util::language_codes");

}  // namespace

// The comparison is exact: "EN" or "en-US" gives the French words. normalized_words falls back to
// index 0, French as well, so for the same code both give lists with matching rows, which code
// that carries an index from one to the other relies on.
const LanguageWords& language_words(std::string_view code) {
    for (const LanguageRecord& record : records)
        if (record.code == code) return *record.words;
    return fr_words;
}

}  // namespace lumova::detect
