console.log("version one")
