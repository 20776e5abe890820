import { CLIENT_BUILD } from "../../api/request";
import { t } from "../../i18n/translate";

// The product and the build of this client.
export function AboutVersionPage() {
  return (
    <section className="about" data-testid="about-version">
      <h2 data-testid="about-product">Qorvan ERP</h2>
      <p>
        {t("about.clientBuild")}: <output data-testid="about-client-build">{CLIENT_BUILD}</output>
      </p>
    </section>
  );
}
