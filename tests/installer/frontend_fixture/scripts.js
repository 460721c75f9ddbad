// Host page script (a stand-in for the host's own).
const strategyMenu = document.getElementById("option_menu_strategy");
const chaseLuckyNumberInput = document.getElementById("chaseYourLuckyNumber_center_input");

function toggleSquaresOptions() {
    const squaresOptions = document.getElementById("squares-options");
    strategyMenu.addEventListener("change", function () {
        if (strategyMenu.value === "Squares") {
            squaresOptions.classList.remove("hidden");
        } else {
            squaresOptions.classList.add("hidden");
        }
    });
}

toggleSquaresOptions();

// Function to set required attributes for inputs and selects
function setRequired(element, isRequired) {
    element.querySelectorAll("select, input").forEach(function (field) {
        if (isRequired) {
            field.setAttribute("required", "required");
        } else {
            field.removeAttribute("required");
            chaseLuckyNumberInput.value = "";
        }
    });
}
