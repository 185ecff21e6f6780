// The three font families, bundled: nothing is fetched from outside at run time.
import "@fontsource-variable/inter";
import "@fontsource/sora/latin-600.css";
import "@fontsource/sora/latin-700.css";
import "@fontsource-variable/geist-mono";
